#include "world/DiskWorld.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/Crypto.h"
#include "base/File.h"
#include "base/Handle.h"
#include "base/Text.h"
#include "base/Win.h"
#include "disks/PartitionLayout.h"

namespace kv::world {
namespace {

using nlohmann::json;

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// "k", "K:", "k:\" -> "K"; "" for anything else.
std::string LetterOf(std::string_view drive) {
    if (drive.size() >= 4 && drive.substr(0, 4) == "\\\\.\\") drive.remove_prefix(4);
    if (drive.empty() || drive.size() > 3) return {};
    const char c = drive[0];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
    if (drive.size() >= 2 && drive[1] != ':') return {};
    if (drive.size() == 3 && drive[2] != '\\' && drive[2] != '/') return {};
    return Upper(std::string(1, c));
}

// One named mutex per world folder: the name cannot hold the folder itself
// (no backslashes allowed), so it carries a hash of it.
class WorldLock {
public:
    explicit WorldLock(const std::string& folder) {
        std::uint64_t h = 1469598103934665603ull;
        for (char c : Upper(folder)) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        char name[64];
        std::snprintf(name, sizeof name, "Local\\kelvarin-world-%016llx", static_cast<unsigned long long>(h));
        mutex_.Reset(CreateMutexW(nullptr, FALSE, ToWide(name).c_str()));
        // An abandoned mutex (a tool killed while writing) still gives us
        // ownership; the state file is whole thanks to the rename.
        held_ = mutex_ && WaitForSingleObject(mutex_.Get(), 60000) != WAIT_TIMEOUT;
    }
    ~WorldLock() {
        if (held_) ReleaseMutex(mutex_.Get());
    }
    WorldLock(const WorldLock&) = delete;
    WorldLock& operator=(const WorldLock&) = delete;
    bool held() const { return held_; }

private:
    UniqueHandle mutex_;
    bool held_ = false;
};

json ToJson(const PartitionState& p) {
    return {{"index", p.index},   {"number", p.number}, {"volume", p.volume},   {"start", p.start},
            {"length", p.length}, {"fs", p.fs},         {"label", p.label},     {"serial", p.serial},
            {"letter", p.letter}, {"letter_target", p.letter_target},           {"folder", p.folder},
            {"dirty", p.dirty},   {"system", p.system}};
}

json ToJson(const DiskState& d) {
    json parts = json::array();
    for (const auto& p : d.partitions) parts.push_back(ToJson(p));
    return {{"number", d.number},     {"present", d.present},   {"removable", d.removable},
            {"bus", d.bus},           {"vendor", d.vendor},     {"product", d.product},
            {"revision", d.revision}, {"serial", d.serial},     {"parent_id", d.parent_id},
            {"busy", d.busy},         {"size", d.size},         {"bytes_per_sector", d.bytes_per_sector},
            {"image", d.image},       {"partitions", parts}};
}

json ToJson(const WorldState& w) {
    json disks = json::array();
    for (const auto& d : w.disks) disks.push_back(ToJson(d));
    json counters = json::object();
    for (const auto& [op, n] : w.counters) counters[op] = n;
    return {{"disks", disks}, {"next_volume", w.next_volume}, {"counters", counters}};
}

// Throws on a malformed file; the caller turns that into an error text.
WorldState StateFromJson(const json& j) {
    WorldState w;
    w.next_volume = j.value("next_volume", 1);
    // Held by name: items() refers into its json, which must outlive the loop.
    const json counters = j.value("counters", json::object());
    for (const auto& [op, n] : counters.items()) w.counters.emplace_back(op, n.get<int>());
    for (const auto& jd : j.at("disks")) {
        DiskState d;
        d.number = jd.at("number").get<int>();
        d.present = jd.value("present", true);
        d.removable = jd.value("removable", true);
        d.bus = jd.value("bus", 7u);
        d.vendor = jd.value("vendor", "");
        d.product = jd.value("product", "");
        d.revision = jd.value("revision", "");
        d.serial = jd.value("serial", "");
        d.parent_id = jd.value("parent_id", "");
        d.busy = jd.value("busy", false);
        d.size = jd.value("size", std::int64_t{0});
        d.bytes_per_sector = jd.value("bytes_per_sector", 512u);
        d.image = jd.value("image", "");
        for (const auto& jp : jd.value("partitions", json::array())) {
            PartitionState p;
            p.index = jp.value("index", 0);
            p.number = jp.value("number", 0);
            p.volume = jp.value("volume", 0);
            p.start = jp.value("start", std::int64_t{0});
            p.length = jp.value("length", std::int64_t{0});
            p.fs = jp.value("fs", "");
            p.label = jp.value("label", "");
            p.serial = jp.value("serial", 0u);
            p.letter = jp.value("letter", "");
            p.letter_target = jp.value("letter_target", "");
            p.folder = jp.value("folder", "");
            p.dirty = jp.value("dirty", false);
            p.system = jp.value("system", false);
            d.partitions.push_back(std::move(p));
        }
        w.disks.push_back(std::move(d));
    }
    return w;
}

Result<WorldState> LoadUnlocked(const std::string& folder) {
    const auto bytes = ReadFileBytes(folder + "\\world.json");
    if (!bytes) return Result<WorldState>::Fail("no world in " + folder + ": " + bytes.error);
    const json j = json::parse(*bytes, nullptr, false);
    if (j.is_discarded()) return Result<WorldState>::Fail("world.json is not JSON");
    try {
        return Result<WorldState>::Ok(StateFromJson(j));
    } catch (const std::exception& e) {
        return Result<WorldState>::Fail(std::string("world.json: ") + e.what());
    }
}

Status SaveUnlocked(const std::string& folder, const WorldState& w) {
    return WriteFileAtomic(folder + "\\world.json", ToJson(w).dump(2));
}

json LoadFaults(const std::string& folder) {
    const auto bytes = ReadFileBytes(folder + "\\faults.json");
    if (!bytes) return json::object();
    json j = json::parse(*bytes, nullptr, false);
    return j.is_object() ? j : json::object();
}

// The prefix's dosdevices entry of a letter, in Wine's unix-path form, which
// file functions accept as source or destination of a move.
std::string DosDeviceEntry(const std::string& letter) {
    char buf[4096];
    const DWORD n = GetEnvironmentVariableA("WINEPREFIX", buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return {};
    std::string prefix(buf, n);
    std::replace(prefix.begin(), prefix.end(), '/', '\\');
    if (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
    std::string lower = letter;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return "\\\\?\\unix" + (prefix.front() == '\\' ? prefix : "\\" + prefix) + "\\dosdevices\\" + lower + ":";
}

bool EntryExists(const std::string& path) {
    // A dangling link counts as taken too: the lookup of the link itself.
    WIN32_FIND_DATAW fd;
    UniqueFindHandle f(FindFirstFileW(ToWide(path).c_str(), &fd));
    return f.Valid() || GetFileAttributesW(ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string PartsFolder(const std::string& world, const PartitionState& p) {
    return world + "\\parts\\" + p.folder;
}

Status MoveFolder(const std::string& from, const std::string& to) {
    if (!MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(), 0))
        return Status::Fail(LastErrorText("move " + from + " -> " + to));
    return Status::Ok();
}

std::string JsonLine(const CallRecord& c) {
    return json{{"tool", c.tool}, {"folder", c.folder}, {"cmdline", c.cmdline}, {"exit", c.exit_code}}.dump(
               -1, ' ', false, json::error_handler_t::replace) +
           "\n";
}

}  // namespace

// --- WorldState ---

DiskState* WorldState::Disk(int number) {
    for (auto& d : disks)
        if (d.number == number) return &d;
    return nullptr;
}
const DiskState* WorldState::Disk(int number) const { return const_cast<WorldState*>(this)->Disk(number); }

std::pair<DiskState*, PartitionState*> WorldState::ByLetter(std::string_view drive) {
    const std::string letter = LetterOf(drive);
    if (letter.empty()) return {};
    for (auto& d : disks)
        for (auto& p : d.partitions)
            if (p.letter == letter) return {&d, &p};
    return {};
}

std::pair<DiskState*, PartitionState*> WorldState::ByTarget(std::string_view target) {
    const std::string t = Upper(std::string(target));
    int a = 0, b = 0;
    char tail = 0;
    if (std::sscanf(t.c_str(), "\\DEVICE\\HARDDISKVOLUME%d%c", &a, &tail) == 1) {
        for (auto& d : disks)
            for (auto& p : d.partitions)
                if (p.volume == a) return {&d, &p};
    } else if (std::sscanf(t.c_str(), "\\DEVICE\\HARDDISK%d\\PARTITION%d%c", &a, &b, &tail) == 2 && b > 0) {
        if (DiskState* d = Disk(a))
            for (auto& p : d->partitions)
                if (p.number == b) return {d, &p};
    }
    return {};
}

int WorldState::HighestVolume() const {
    int n = 0;
    for (const auto& d : disks)
        for (const auto& p : d.partitions) n = std::max(n, p.volume);
    return n;
}

// --- World ---

World::World(std::string folder) : folder_(std::move(folder)) {
    while (!folder_.empty() && (folder_.back() == '\\' || folder_.back() == '/')) folder_.pop_back();
}

std::optional<World> World::FromEnvironment() {
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(ToWide(kWorldEnvironment).c_str(), buf, 32768);
    if (n == 0 || n >= 32768) return std::nullopt;
    return World(FromWide(std::wstring_view(buf, n)));
}

std::string World::ImagePath(const DiskState& disk) const { return folder_ + "\\" + disk.image; }

std::string World::ContentPath(const PartitionState& part) const {
    if (part.system) return "C:\\";
    if (!part.letter.empty()) return part.letter + ":\\";
    return PartsFolder(folder_, part) + "\\";
}

Result<WorldState> World::Load() const {
    WorldLock lock(folder_);
    if (!lock.held()) return Result<WorldState>::Fail("world lock not taken");
    return LoadUnlocked(folder_);
}

Status World::Update(const std::function<Status(WorldState&)>& change) const {
    WorldLock lock(folder_);
    if (!lock.held()) return Status::Fail("world lock not taken");
    auto state = LoadUnlocked(folder_);
    if (!state) return Status::Fail(state.error);
    if (Status s = change(*state); !s) return s;
    return SaveUnlocked(folder_, *state);
}

std::optional<Fault> World::Hit(const std::string& op) const {
    std::optional<Fault> hit;
    (void)Update([&](WorldState& w) {
        auto it = std::find_if(w.counters.begin(), w.counters.end(), [&](const auto& c) { return c.first == op; });
        if (it == w.counters.end()) it = w.counters.insert(w.counters.end(), {op, 0});
        const int count = ++it->second;
        const json faults = LoadFaults(folder_);
        if (faults.contains(op) && faults[op].is_object()) {
            const json& f = faults[op];
            const int nth = f.value("nth", 0);
            if (nth == 0 || nth == count) {
                Fault fault;
                fault.op = op;
                fault.nth = nth;
                fault.output = f.value("output", "");
                fault.exit_code = f.value("exit", 1u);
                fault.hang = f.value("hang", false);
                fault.unplug = f.value("unplug", false);
                hit = fault;
            }
        }
        return Status::Ok();
    });
    return hit;
}

void World::ApplyFault(const Fault& fault, int disk) const {
    if (fault.unplug)
        (void)Update([&](WorldState& w) {
            if (DiskState* d = w.Disk(disk)) d->present = false;
            return Status::Ok();
        });
    if (fault.hang)
        for (;;) Sleep(INFINITE);
}

Status World::AddFault(const Fault& fault) const {
    WorldLock lock(folder_);
    if (!lock.held()) return Status::Fail("world lock not taken");
    json faults = LoadFaults(folder_);
    faults[fault.op] = {{"nth", fault.nth},   {"output", fault.output}, {"exit", fault.exit_code},
                        {"hang", fault.hang}, {"unplug", fault.unplug}};
    return WriteFileAtomic(folder_ + "\\faults.json", faults.dump(2));
}

Status World::ClearFaults() const {
    WorldLock lock(folder_);
    if (!lock.held()) return Status::Fail("world lock not taken");
    return WriteFileAtomic(folder_ + "\\faults.json", "{}");
}

void World::LogCall(const CallRecord& call) const {
    WorldLock lock(folder_);
    const std::string line = JsonLine(call);
    UniqueHandle f(CreateFileW(ToWide(folder_ + "\\calls.log").c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
    DWORD written = 0;
    if (f) WriteFile(f.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::vector<CallRecord> World::Calls() const {
    std::vector<CallRecord> calls;
    WorldLock lock(folder_);
    const auto bytes = ReadFileBytes(folder_ + "\\calls.log");
    if (!bytes) return calls;
    std::size_t pos = 0;
    while (pos < bytes->size()) {
        std::size_t end = bytes->find('\n', pos);
        if (end == std::string::npos) end = bytes->size();
        const json j = json::parse(bytes->substr(pos, end - pos), nullptr, false);
        if (j.is_object())
            calls.push_back({j.value("tool", ""), j.value("folder", ""), j.value("cmdline", ""), j.value("exit", 0u)});
        pos = end + 1;
    }
    return calls;
}

Status World::DefineLetter(const std::string& drive, const std::string& target) const {
    const std::string letter = LetterOf(drive);
    Status result = Update([&](WorldState& w) {
        if (letter.empty() || letter == "A" || letter == "B" || letter == "C")
            return Status::Fail("not a letter the world may define: " + drive);
        if (w.ByLetter(letter).second) return Status::Fail("letter " + letter + ": is in use");
        auto [disk, part] = w.ByTarget(target);
        if (!part || !disk->present) return Status::Fail("no such device: " + target);
        if (part->system || !part->letter.empty()) return Status::Fail(target + " already has a letter");
        const std::string entry = DosDeviceEntry(letter);
        if (entry.empty()) return Status::Fail("WINEPREFIX is not set");
        if (EntryExists(entry)) return Status::Fail("letter " + letter + ": is a drive of the prefix");
        if (Status s = MoveFolder(PartsFolder(folder_, *part), entry); !s) return s;
        part->letter = letter;
        part->letter_target = target;
        return Status::Ok();
    });
    LogCall({"mountmgr", "", "define " + letter + ": " + target, result ? 0u : 1u});
    return result;
}

Status World::RemoveLetter(const std::string& drive, const std::string& target) const {
    const std::string letter = LetterOf(drive);
    Status result = Update([&](WorldState& w) {
        auto [disk, part] = w.ByLetter(letter);
        if (!part) return Status::Fail("letter " + drive + " is not a world letter");
        if (!target.empty() && target != part->letter_target)
            return Status::Fail("letter " + letter + ": targets " + part->letter_target + ", not " + target);
        if (Status s = MoveFolder(DosDeviceEntry(letter), PartsFolder(folder_, *part)); !s) return s;
        part->letter.clear();
        part->letter_target.clear();
        return Status::Ok();
    });
    LogCall({"mountmgr", "", "remove " + letter + ": " + (target.empty() ? std::string("*") : target),
             result ? 0u : 1u});
    return result;
}

Status World::WriteImage(int disk, std::int64_t offset, const std::vector<std::uint8_t>& bytes) const {
    const auto state = Load();
    if (!state) return Status::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d) return Status::Fail("no disk " + std::to_string(disk));
    UniqueHandle f(CreateFileW(ToWide(ImagePath(*d)).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return Status::Fail(LastErrorText("open image"));
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD written = 0;
    if (!SetFilePointerEx(f.Get(), at, nullptr, FILE_BEGIN) ||
        !WriteFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        return Status::Fail(LastErrorText("write image"));
    return Status::Ok();
}

Result<std::string> World::ImageDigest(int disk) const {
    using R = Result<std::string>;
    const auto state = Load();
    if (!state) return R::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d) return R::Fail("no disk " + std::to_string(disk));
    UniqueHandle f(CreateFileW(ToWide(ImagePath(*d)).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return R::Fail(LastErrorText("open image"));
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f.Get(), &size)) return R::Fail(LastErrorText("image size"));
    Hasher hash(HashAlgorithm::Sha256);
    hash.Update(&size.QuadPart, sizeof size.QuadPart);
    // Most of an image is holes. Only the ranges the file system reports as
    // allocated are read (all of the file when it cannot tell), and blocks
    // of zeros are identified by their offset alone, so the digest is the
    // same whichever way a zero block is stored.
    struct Range {
        std::int64_t offset, length;
    };
    std::vector<Range> ranges;
    {
        Range query{0, size.QuadPart};
        std::vector<Range> got(4096);
        DWORD bytes = 0;
        if (DeviceIoControl(f.Get(), 0x000940CF /* FSCTL_QUERY_ALLOCATED_RANGES */, &query, sizeof query, got.data(),
                            static_cast<DWORD>(got.size() * sizeof(Range)), &bytes, nullptr))
            ranges.assign(got.begin(), got.begin() + bytes / sizeof(Range));
        else
            ranges.push_back(query);
    }
    constexpr std::int64_t kBlock = 1 << 20;
    std::vector<std::uint8_t> buf(kBlock);
    std::int64_t next_block = 0;  // two ranges may share a block: hash it once
    for (const Range& r : ranges) {
        // Blocks are aligned, so a block is hashed the same whichever range holds it.
        for (std::int64_t offset = std::max(next_block, r.offset / kBlock * kBlock); offset < r.offset + r.length;
             offset += kBlock) {
            next_block = offset + kBlock;
            LARGE_INTEGER at;
            at.QuadPart = offset;
            DWORD got = 0;
            if (!SetFilePointerEx(f.Get(), at, nullptr, FILE_BEGIN) ||
                !ReadFile(f.Get(), buf.data(), static_cast<DWORD>(kBlock), &got, nullptr))
                return R::Fail(LastErrorText("read image"));
            if (got == 0) break;
            if (std::any_of(buf.begin(), buf.begin() + got, [](std::uint8_t b) { return b != 0; })) {
                hash.Update(&offset, sizeof offset);
                hash.Update(buf.data(), got);
            }
        }
    }
    std::string hex = hash.FinishHex();
    if (hex.empty()) return R::Fail("hash failed");
    return R::Ok(std::move(hex));
}

// --- TestWorld ---

TestWorld::TestWorld(const std::string& folder) : world_(folder) {
    ok_ = ForceDirectories(world_.Folder() + "\\parts") &&
          SaveUnlocked(world_.Folder(), WorldState{}).ok &&
          WriteFileAtomic(world_.Folder() + "\\faults.json", "{}").ok &&
          SetEnvironmentVariableW(ToWide(kWorldEnvironment).c_str(), ToWide(world_.Folder()).c_str());
}

TestWorld::~TestWorld() {
    // Letters live in the prefix, outside the test's folder: take them back.
    if (const auto state = world_.Load())
        for (const auto& d : state->disks)
            for (const auto& p : d.partitions)
                if (!p.letter.empty() && !p.system) (void)world_.RemoveLetter(p.letter, "");
    SetEnvironmentVariableW(ToWide(kWorldEnvironment).c_str(), nullptr);
}

Result<int> TestWorld::AddDisk(const DiskDescription& desc) {
    using R = Result<int>;
    auto state = world_.Load();
    if (!state) return R::Fail(state.error);
    int number = desc.number;
    if (number < 0)
        for (number = 0; state->Disk(number); ++number) {
        }
    if (state->Disk(number)) return R::Fail("disk " + std::to_string(number) + " exists");

    const std::uint32_t signature = desc.signature ? desc.signature : 0x4B560000u + static_cast<std::uint32_t>(number);
    std::vector<PartitionPlan> plans;
    for (const auto& p : desc.partitions)
        plans.push_back({p.mbr_type, p.gpt_type, p.gpt_name, p.size, p.logical, p.active});
    auto layout = WriteLayout(desc.style, desc.size, signature, plans, desc.bytes_per_sector);
    if (!layout) return R::Fail(layout.error);

    DiskState d;
    d.number = number;
    d.present = desc.present;
    d.removable = desc.removable;
    d.bus = desc.bus;
    d.vendor = desc.vendor;
    d.product = desc.product;
    d.revision = desc.revision;
    d.serial = desc.serial;
    d.parent_id = desc.parent_id.empty()
                      ? "USBSTOR\\DISK&VEN_" + Upper(desc.vendor) + "&PROD_" + Upper(desc.product) + "\\" + desc.serial
                      : desc.parent_id;
    std::replace(d.parent_id.begin(), d.parent_id.end(), ' ', '_');
    d.busy = desc.busy;
    d.size = desc.size;
    d.bytes_per_sector = desc.bytes_per_sector;
    d.image = "disk" + std::to_string(number) + ".img";

    // The image: its size set without writing it, then the table's sectors.
    {
        UniqueHandle f(CreateFileW(ToWide(world_.ImagePath(d)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f) return R::Fail(LastErrorText("create image"));
        LARGE_INTEGER end;
        end.QuadPart = desc.size;
        if (!SetFilePointerEx(f.Get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(f.Get()))
            return R::Fail(LastErrorText("size image"));
        for (const auto& [offset, bytes] : layout->sectors) {
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(offset);
            DWORD written = 0;
            if (!SetFilePointerEx(f.Get(), at, nullptr, FILE_BEGIN) ||
                !WriteFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
                return R::Fail(LastErrorText("write image"));
        }
    }

    // Index and number as the system counts them, from the table just written.
    std::vector<std::uint8_t> sector_bytes;
    const auto& sectors = layout->sectors;
    DiskReader reader = [&](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
        if (offset + size > static_cast<std::uint64_t>(desc.size)) return false;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint64_t at = offset + i;
            const std::uint64_t base = at / desc.bytes_per_sector * desc.bytes_per_sector;
            auto it = sectors.find(base);
            out[i] = it == sectors.end() ? 0 : it->second[at - base];
        }
        return true;
    };
    const auto read = ReadDiskLayout(reader, static_cast<std::uint64_t>(desc.size), desc.bytes_per_sector);
    if (!read) return R::Fail("written table does not read back: " + read.error);
    const auto records = BuildPartitionRecords(number, *read);

    int next_volume = state->next_volume;
    for (std::size_t i = 0; i < desc.partitions.size(); ++i) {
        const PartitionDescription& ps = desc.partitions[i];
        PartitionState p;
        p.start = layout->placed[i].start;
        p.length = layout->placed[i].length;
        for (const auto& r : records)
            if (r.StartOffset == p.start) {
                p.index = r.PartitionIndex;
                p.number = r.PartitionNumber;
            }
        p.fs = ps.fs;
        p.label = ps.label;
        p.serial = ps.serial ? ps.serial : 0x1A2B0000u + static_cast<std::uint32_t>(number * 16 + p.index);
        p.folder = std::to_string(number) + "-" + std::to_string(p.index);
        p.dirty = ps.dirty;
        d.partitions.push_back(std::move(p));
    }
    std::sort(d.partitions.begin(), d.partitions.end(),
              [](const PartitionState& a, const PartitionState& b) { return a.start < b.start; });
    for (auto& p : d.partitions) p.volume = next_volume++;
    for (const auto& p : d.partitions)
        if (!ForceDirectories(world_.Folder() + "\\parts\\" + p.folder)) return R::Fail("cannot make " + p.folder);

    Status saved = world_.Update([&](WorldState& w) {
        if (w.Disk(number)) return Status::Fail("disk " + std::to_string(number) + " exists");
        w.next_volume = std::max(w.next_volume, next_volume);
        w.disks.push_back(d);
        std::sort(w.disks.begin(), w.disks.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
        return Status::Ok();
    });
    if (!saved) return R::Fail(saved.error);

    // Letters as the description asks, through the same move as at run time.
    for (std::size_t i = 0; i < desc.partitions.size(); ++i) {
        if (desc.partitions[i].letter.empty()) continue;
        const auto it = std::find_if(d.partitions.begin(), d.partitions.end(),
                                     [&](const auto& p) { return p.start == layout->placed[i].start; });
        const std::string target = "\\Device\\HarddiskVolume" + std::to_string(it->volume);
        if (Status s = world_.DefineLetter(desc.partitions[i].letter, target); !s) return R::Fail(s.error);
    }
    return R::Ok(number);
}

Result<int> TestWorld::AddSystemDisk(std::int64_t size) {
    DiskDescription desc;
    desc.number = 0;
    desc.size = size;
    desc.removable = false;
    desc.bus = 11;
    desc.vendor = "";
    desc.product = "KV SATA SSD 120GB";
    desc.revision = "SBFK";
    desc.serial = "S3Z2NB0K123456";
    desc.parent_id = "SCSI\\DISK&VEN_&PROD_KV_SATA_SSD\\4&1A2B3C4D&0&000000";
    PartitionDescription c;
    c.mbr_type = 0x07;
    c.active = true;
    c.fs = "NTFS";
    desc.partitions = {c};
    auto number = AddDisk(desc);
    if (!number) return number;
    Status s = world_.Update([](WorldState& w) {
        PartitionState& p = w.Disk(0)->partitions[0];
        p.system = true;
        p.letter = "C";
        p.letter_target = "\\Device\\HarddiskVolume" + std::to_string(p.volume);
        return Status::Ok();
    });
    if (!s) return Result<int>::Fail(s.error);
    return number;
}

Status TestWorld::SetBusy(int disk, bool busy) {
    return world_.Update([&](WorldState& w) {
        DiskState* d = w.Disk(disk);
        if (!d) return Status::Fail("no disk " + std::to_string(disk));
        d->busy = busy;
        return Status::Ok();
    });
}

Status TestWorld::SetPresent(int disk, bool present) {
    return world_.Update([&](WorldState& w) {
        DiskState* d = w.Disk(disk);
        if (!d) return Status::Fail("no disk " + std::to_string(disk));
        d->present = present;
        return Status::Ok();
    });
}

Status TestWorld::SetDirty(int disk, int index, bool dirty) {
    return world_.Update([&](WorldState& w) {
        DiskState* d = w.Disk(disk);
        if (!d || index < 0 || static_cast<std::size_t>(index) >= d->partitions.size())
            return Status::Fail("no such partition");
        d->partitions[static_cast<std::size_t>(index)].dirty = dirty;
        return Status::Ok();
    });
}

Result<DiskState> TestWorld::Disk(int disk) const {
    auto state = world_.Load();
    if (!state) return Result<DiskState>::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d) return Result<DiskState>::Fail("no disk " + std::to_string(disk));
    return Result<DiskState>::Ok(*d);
}

Result<PartitionState> TestWorld::Partition(int disk, int index) const {
    auto d = Disk(disk);
    if (!d) return Result<PartitionState>::Fail(d.error);
    for (const auto& p : d->partitions)
        if (p.index == index) return Result<PartitionState>::Ok(p);
    return Result<PartitionState>::Fail("no partition " + std::to_string(index));
}

bool TestWorld::Untouched(int disk, const std::string& digest) const {
    const auto now = world_.ImageDigest(disk);
    return now && !digest.empty() && *now == digest;
}

}  // namespace kv::world
