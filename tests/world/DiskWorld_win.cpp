/*
 * Keeps a shared disk world on disk and answers for it the way Windows would. Every state change
 * goes through World::Update, which takes the per-folder mutex, reads world.json, applies a change
 * and writes the file back whole. Letters are more than records: giving or taking one moves a
 * partition's content folder between parts/ and the Wine prefix's dosdevices entry, inside the
 * same locked update. TestWorld builds the world for a test: it installs OS facts with the chosen
 * Windows version, writes images whose tables are read back to get system numbering, and lets
 * disks arrive so volumes get numbers and letters. Faults and the call log live in their own files
 * beside world.json, under the same lock.
 */
#include "world/DiskWorld.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <nlohmann/json.hpp>

#include "base/Crypto.h"
#include "base/File.h"
#include "base/Handle.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/OsFacts.h"
#include "world/SystemTable.h"

namespace kv::world {
namespace {

using nlohmann::json;

// Folds only ASCII a-z; other bytes pass through unchanged, so the comparisons built on it are
// ASCII case-insensitive only.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// "k", "K:", "k:\" -> "K"; "" for anything else.
std::string LetterOf(std::string_view drive) {
    // A device path such as "\\.\k:" is first stripped of its "\\.\" prefix, so it reads as "K"
    // too.
    if (drive.size() >= 4 && drive.substr(0, 4) == "\\\\.\\") drive.remove_prefix(4);
    // At most three characters remain valid ("k", "k:", "k:\"); anything longer, such as "k:\x",
    // yields "".
    if (drive.empty() || drive.size() > 3) return {};
    const char c = drive[0];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
    if (drive.size() >= 2 && drive[1] != ':') return {};
    // Both separators are accepted, so "k:/" gives "K" as well; "k/" fails the colon check just
    // above.
    if (drive.size() == 3 && drive[2] != '\\' && drive[2] != '/') return {};
    return Upper(std::string(1, c));
}

// One named mutex per world folder: the name cannot hold the folder itself
// (no backslashes allowed), so it carries a hash of it.
class WorldLock {
public:
    // The name hashes the upper-cased folder, so folders that differ only in case share one mutex.
    explicit WorldLock(const std::string& folder) {
        std::uint64_t h = 1469598103934665603ull;
        // A 64-bit hash: each byte is xored into the value, which is then multiplied by the
        // constant, so the whole folder string decides the name.
        for (char c : Upper(folder)) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        char name[64];
        // The "Local\" namespace keeps the mutex within the session; the 16 hex digits are the
        // hash.
        std::snprintf(name, sizeof name, "Local\\kelvarin-world-%016llx", static_cast<unsigned long long>(h));
        // Every process opens or creates the same named mutex; FALSE means it is not owned on
        // creation, and ownership comes only from the wait below.
        mutex_.Reset(CreateMutexW(nullptr, FALSE, ToWide(name).c_str()));
        // An abandoned mutex (a tool killed while writing) still gives us
        // ownership; the state file is whole thanks to the rename.
        held_ = mutex_ && WaitForSingleObject(mutex_.Get(), 60000) != WAIT_TIMEOUT;
    }
    // Releases only what was acquired; a lock that timed out must not release a mutex another
    // process holds.
    ~WorldLock() {
        if (held_) ReleaseMutex(mutex_.Get());
    }
    WorldLock(const WorldLock&) = delete;
    WorldLock& operator=(const WorldLock&) = delete;
    bool held() const { return held_; }

private:
    // The mutex handle lives as long as the lock object, and the lock scopes ownership to the
    // caller's block.
    UniqueHandle mutex_;
    bool held_ = false;
};

// The spelling written to world.json; StateFromJson reads any other value as the mount manager.
const char* OriginName(LetterOrigin o) { return o == LetterOrigin::DosDevice ? "dosdevice" : "mountmgr"; }

// The JSON key names here must match the ones StateFromJson reads back; a renamed key silently
// falls back to its default on load.
json ToJson(const PartitionState& p) {
    json extents = json::array();
    for (const Extent& e : p.more_extents) extents.push_back({{"disk", e.disk}, {"start", e.start}, {"length", e.length}});
    // Every PartitionState field is written, so the state round-trips through the file.
    return {{"index", p.index},   {"number", p.number}, {"volume", p.volume},   {"start", p.start},
            {"length", p.length}, {"fs", p.fs},         {"label", p.label},     {"serial", p.serial},
            {"letter", p.letter}, {"letter_target", p.letter_target},           {"letter_origin", OriginName(p.letter_origin)},
            {"folder", p.folder}, {"dirty", p.dirty},   {"system", p.system},   {"busy", p.busy},
            {"more_extents", extents}};
}

json ToJson(const DiskState& d) {
    json parts = json::array();
    for (const auto& p : d.partitions) parts.push_back(ToJson(p));
    // Disk fields and their partitions, in the shape StateFromJson expects.
    return {{"number", d.number},     {"present", d.present},   {"removable", d.removable},
            {"bus", d.bus},           {"vendor", d.vendor},     {"product", d.product},
            {"revision", d.revision}, {"serial", d.serial},     {"instance_id", d.instance_id},
            {"parent_id", d.parent_id}, {"busy", d.busy},       {"size", d.size},
            {"bytes_per_sector", d.bytes_per_sector},           {"geometry_data", d.geometry_data},
            {"layout_more_data", d.layout_more_data},           {"image", d.image},
            {"partitions", parts}};
}

json ToJson(const WorldState& w) {
    json disks = json::array();
    for (const auto& d : w.disks) disks.push_back(ToJson(d));
    json dangling = json::array();
    for (const auto& l : w.dangling) dangling.push_back({{"letter", l.letter}, {"target", l.target}});
    json cdroms = json::array();
    for (const auto& c : w.cdroms) cdroms.push_back({{"number", c.number}, {"letter", c.letter}});
    // next_volume is stored so volume numbers stay unique across processes and never repeat within
    // a run.
    return {{"disks", disks},
            {"dangling", dangling},
            {"cdroms", cdroms},
            {"next_volume", w.next_volume},
            {"removable_first_only", w.removable_first_only}};
}

// Throws on a malformed file; the caller turns that into an error text.
WorldState StateFromJson(const json& j) {
    // Every field but "disks" and each disk's "number" has a default, so older or partial files
    // still load; those two throw through at().
    WorldState w;
    // Default 1 matches WorldState, the first volume number handed out.
    w.next_volume = j.value("next_volume", 1);
    w.removable_first_only = j.value("removable_first_only", false);
    for (const auto& jl : j.value("dangling", json::array()))
        w.dangling.push_back({jl.value("letter", ""), jl.value("target", "")});
    for (const auto& jc : j.value("cdroms", json::array()))
        w.cdroms.push_back({jc.value("number", 0), jc.value("letter", "")});
    // at() throws when "disks" is missing, and LoadUnlocked turns that into a failure.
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
        d.instance_id = jd.value("instance_id", "");
        d.parent_id = jd.value("parent_id", "");
        d.busy = jd.value("busy", false);
        d.size = jd.value("size", std::int64_t{0});
        d.bytes_per_sector = jd.value("bytes_per_sector", 512u);
        d.geometry_data = jd.value("geometry_data", true);
        d.layout_more_data = jd.value("layout_more_data", false);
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
            // Any origin other than "dosdevice", including a missing one, loads as the mount
            // manager's.
            p.letter_origin = jp.value("letter_origin", "mountmgr") == std::string("dosdevice") ? LetterOrigin::DosDevice
                                                                                           : LetterOrigin::MountManager;
            p.folder = jp.value("folder", "");
            p.dirty = jp.value("dirty", false);
            p.system = jp.value("system", false);
            p.busy = jp.value("busy", false);
            for (const auto& je : jp.value("more_extents", json::array()))
                p.more_extents.push_back({je.value("disk", 0), je.value("start", std::int64_t{0}),
                                          je.value("length", std::int64_t{0})});
            d.partitions.push_back(std::move(p));
        }
        w.disks.push_back(std::move(d));
    }
    return w;
}

// Reads without taking the lock; callers must hold WorldLock, as Load and Update do.
Result<WorldState> LoadUnlocked(const std::string& folder) {
    const auto bytes = ReadFileBytes(folder + "\\world.json");
    if (!bytes) return Result<WorldState>::Fail("no world in " + folder + ": " + bytes.error);
    // Parses without exceptions; a malformed file comes back as a discarded value checked next.
    const json j = json::parse(*bytes, nullptr, false);
    if (j.is_discarded()) return Result<WorldState>::Fail("world.json is not JSON");
    try {
        return Result<WorldState>::Ok(StateFromJson(j));
    } catch (const std::exception& e) {
        return Result<WorldState>::Fail(std::string("world.json: ") + e.what());
    }
}

// Like LoadUnlocked, the caller holds the lock; WriteFileAtomic keeps other processes from reading
// a half-written file.
Status SaveUnlocked(const std::string& folder, const WorldState& w) {
    return WriteFileAtomic(folder + "\\world.json", ToJson(w).dump(2));
}

// A missing file, unparsable text or a non-object all read as "no faults", so an operation without
// a fault just proceeds.
json LoadFaults(const std::string& folder) {
    const auto bytes = ReadFileBytes(folder + "\\faults.json");
    if (!bytes) return json::object();
    json j = json::parse(*bytes, nullptr, false);
    return j.is_object() ? j : json::object();
}

}  // namespace

// In Wine's unix-path form, which file functions accept as source or
// destination of a move.
std::string DosDeviceEntry(const std::string& letter) {
    // Wine prefix paths may be long; a value that does not fit (n >= size) is treated like an
    // unset variable.
    char buf[4096];
    const DWORD n = GetEnvironmentVariableA("WINEPREFIX", buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return {};
    std::string prefix(buf, n);
    std::replace(prefix.begin(), prefix.end(), '/', '\\');
    // A trailing separator is dropped so the joined path has no doubled backslash.
    if (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
    std::string lower = letter;
    // The dosdevices entries use lower-case letters, so "K" maps to "k:".
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return "\\\\?\\unix" + (prefix.front() == '\\' ? prefix : "\\" + prefix) + "\\dosdevices\\" + lower + ":";
}

namespace {

// Used before a letter is given, so a letter already present in the prefix, even one not in the
// world's state, counts as taken.
bool EntryExists(const std::string& path) {
    // A dangling link counts as taken too: the lookup of the link itself.
    WIN32_FIND_DATAW fd;
    // FindFirstFileW reports the directory entry itself, which finds a link whose target is gone;
    // GetFileAttributesW covers paths the search does not match.
    UniqueFindHandle f(FindFirstFileW(ToWide(path).c_str(), &fd));
    return f.Valid() || GetFileAttributesW(ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The folder a partition's files live in while it has no letter; its name is the partition's
// "disk-index" folder field.
std::string PartsFolder(const std::string& world, const PartitionState& p) {
    return world + "\\parts\\" + p.folder;
}

// Flag 0 means no copy fallback and no replacing: the destination must not exist and the move
// renames in place, which keeps letter changes cheap.
Status MoveFolder(const std::string& from, const std::string& to) {
    if (!MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(), 0))
        return Status::Fail(LastErrorText("move " + from + " -> " + to));
    return Status::Ok();
}

// The world's names of things, as the system would spell them.
std::string VolumeDevice(int volume) { return "\\Device\\HarddiskVolume" + std::to_string(volume); }

// A folder's tree into a hash: names relative to the root, folders marked,
// files with their size and bytes. Sorted, so the order the file system
// lists them in does not matter.
bool HashTree(const std::wstring& root, const std::wstring& relative, Hasher& hash) {
    // Lists the folder first and closes the search handle before recursing, so nested folders do
    // not keep handles open.
    WIN32_FIND_DATAW fd;
    std::vector<std::pair<std::wstring, bool>> entries;
    {
        // The root joined with the relative part and "*" lists every entry of this level.
        UniqueFindHandle f(FindFirstFileW((root + relative + L"*").c_str(), &fd));
        // A folder with no entries or a missing folder hashes as empty and counts as success; any
        // other listing error fails the digest.
        if (!f) return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_NO_MORE_FILES;
        do {
            const std::wstring name = fd.cFileName;
            // The "." and ".." entries would recurse forever and carry no content.
            if (name == L"." || name == L"..") continue;
            entries.emplace_back(name, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        } while (FindNextFileW(f.Get(), &fd));
    }
    // Sorted by name, then by the folder flag, so the digest does not depend on listing order.
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, folder] : entries) {
        const std::wstring rel = relative + name;
        // "D " or "F " before the relative path tells a folder apart from a file of the same name,
        // and a move within the tree changes the hash.
        const std::string line = (folder ? "D " : "F ") + FromWide(rel) + "\n";
        hash.Update(line);
        if (folder) {
            // Subfolders are walked depth-first, their paths relative to the same root, so the
            // tree's shape, not its location, is hashed.
            if (!HashTree(root, rel + L"\\", hash)) return false;
            continue;
        }
        const auto bytes = ReadFileBytes(FromWide(root + rel));
        if (!bytes) return false;
        // The size line separates one file's bytes from the next entry's, so "ab"+"c" and "a"+"bc"
        // hash differently.
        const std::string size = std::to_string(bytes->size()) + "\n";
        hash.Update(size);
        hash.Update(*bytes);
    }
    return true;
}

// dump(-1) keeps the record on one line, which Calls relies on to split records; the replace
// handler substitutes invalid UTF-8 in a command line instead of throwing.
std::string JsonLine(const CallRecord& c) {
    return json{{"tool", c.tool}, {"folder", c.folder}, {"cmdline", c.cmdline}, {"exit", c.exit_code}}.dump(
               -1, ' ', false, json::error_handler_t::replace) +
           "\n";
}

}  // namespace

// --- WorldState ---

DiskState* WorldState::Disk(int number) {
    // Linear search by the disk's number, not its position; returns null when no disk has it.
    for (auto& d : disks)
        if (d.number == number) return &d;
    return nullptr;
}
// The const overload reuses the mutable search; the result is only handed out as const.
const DiskState* WorldState::Disk(int number) const { return const_cast<WorldState*>(this)->Disk(number); }

std::pair<DiskState*, PartitionState*> WorldState::ByLetter(std::string_view drive) {
    // An unusable drive spelling gives "" and so finds nothing, rather than matching partitions
    // without a letter.
    const std::string letter = LetterOf(drive);
    if (letter.empty()) return {};
    for (auto& d : disks)
        for (auto& p : d.partitions)
            if (p.letter == letter) return {&d, &p};
    return {};
}

std::pair<DiskState*, PartitionState*> WorldState::ByTarget(std::string_view target) {
    // Upper-cased first so "\device\harddiskvolume3" matches the patterns below.
    const std::string t = Upper(std::string(target));
    int a = 0, b = 0;
    char tail = 0;
    // The trailing %c catches any character after the number: "\Device\HarddiskVolume3" scans 1
    // field and matches, "\Device\HarddiskVolume3x" scans 2 and is rejected.
    if (std::sscanf(t.c_str(), "\\DEVICE\\HARDDISKVOLUME%d%c", &a, &tail) == 1) return ByVolume(a);
    // Partition0, the whole disk, is excluded by b > 0, and a partition without a volume has no
    // such device here, so both yield nothing.
    if (std::sscanf(t.c_str(), "\\DEVICE\\HARDDISK%d\\PARTITION%d%c", &a, &b, &tail) == 2 && b > 0)
        if (DiskState* d = Disk(a))
            for (auto& p : d->partitions)
                if (p.number == b && p.volume != 0) return {d, &p};
    return {};
}

std::pair<DiskState*, PartitionState*> WorldState::ByVolume(int volume) {
    // Volume 0 means "no volume", so it never matches a partition.
    if (volume <= 0) return {};
    for (auto& d : disks)
        for (auto& p : d.partitions)
            if (p.volume == volume) return {&d, &p};
    return {};
}

// Looks in all three places a letter can live, so a letter held by a dangling definition or a
// CD-ROM is also refused for a new definition.
bool WorldState::Holds(std::string_view letter) const {
    const std::string l = LetterOf(letter);
    if (l.empty()) return false;
    for (const auto& d : disks)
        for (const auto& p : d.partitions)
            if (p.letter == l) return true;
    for (const auto& x : dangling)
        if (x.letter == l) return true;
    for (const auto& c : cdroms)
        if (c.letter == l) return true;
    return false;
}

// The largest volume number any partition currently has; 0 when none has one.
int WorldState::HighestVolume() const {
    int n = 0;
    for (const auto& d : disks)
        for (const auto& p : d.partitions) n = std::max(n, p.volume);
    return n;
}

namespace {

// Windows before 10 1703 mounts only the first partition of removable media.
bool FirstPartitionOnlyOnRemovable() {
    // Build 15063 is Windows 10 1703; the version comes from the OS facts in force, which
    // TestWorld may have replaced.
    const WindowsVersion v = Os().Version();
    // Any major version below 10, such as 8.1 (6.3), mounts only the first partition.
    return v.major < 10 || (v.major == 10 && v.build < 15063);
}

// The reserved partition is a partition, never a volume.
bool NeverAVolume(const PartitionState& p, const std::vector<SystemEntry>& entries) {
    // The partition is matched to its table entry by start offset; only a GPT entry of the
    // reserved type is excluded, and a start found nowhere counts as a volume.
    for (const SystemEntry& e : entries)
        if (e.gpt && e.start == p.start) return e.type_guid == kReservedType;
    return false;
}

// A disk arrives: each of its partitions that the system mounts gets the
// next volume number (never one given out before), and the mount manager's
// letters follow their volumes.
void Arrive(WorldState& w, DiskState& d, const std::vector<SystemEntry>& entries) {
    // Decided from the OS facts of the process running this, per disk, at each arrival.
    const bool first_only = d.removable && FirstPartitionOnlyOnRemovable();
    for (PartitionState& p : d.partitions) {
        // A partition that another volume already spans (listed in some partition's more_extents
        // by disk and start) gets no volume of its own.
        const bool spanned_away = std::any_of(w.disks.begin(), w.disks.end(), [&](const DiskState& o) {
            return std::any_of(o.partitions.begin(), o.partitions.end(), [&](const PartitionState& q) {
                return std::any_of(q.more_extents.begin(), q.more_extents.end(), [&](const Extent& e) {
                    return e.disk == d.number && e.start == p.start;
                });
            });
        });
        // With first_only, only partition number 1 is mounted: on Windows 8.1 a removable disk
        // with partitions 1 and 2 gets a volume for 1 alone.
        const bool mounted = !spanned_away && !NeverAVolume(p, entries) && (!first_only || p.number == 1);
        // Each mounted partition takes the next number and the counter moves on, so a disk that
        // arrives again gets fresh numbers, e.g. volumes 3 and 4 becoming 5 and 6.
        p.volume = mounted ? w.next_volume++ : 0;
        // Only mount manager letters follow the new volume; a DefineDosDevice letter keeps the
        // target it was defined with.
        if (!p.letter.empty() && p.letter_origin == LetterOrigin::MountManager) p.letter_target = VolumeDevice(p.volume);
    }
}

}  // namespace

// --- World ---

World::World(std::string folder) : folder_(std::move(folder)) {
    while (!folder_.empty() && (folder_.back() == '\\' || folder_.back() == '/')) folder_.pop_back();
}

std::optional<World> World::FromEnvironment() {
    // 32768 characters is the largest environment value, so n >= 32768 means the value did not
    // fit.
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(ToWide(kWorldEnvironment).c_str(), buf, 32768);
    // Unset (n == 0) means no world: callers run without one rather than failing.
    if (n == 0 || n >= 32768) return std::nullopt;
    return World(FromWide(std::wstring_view(buf, n)));
}

// Images live directly in the world folder under the disk's image name ("disk<N>.img").
std::string World::ImagePath(const DiskState& disk) const { return folder_ + "\\" + disk.image; }

std::string World::ContentPath(const PartitionState& part) const {
    // A lettered partition is reached through its drive letter; the system partition keeps its
    // files under parts/ even though it has letter C.
    if (!part.letter.empty() && !part.system) return part.letter + ":\\";
    return PartsFolder(folder_, part) + "\\";
}

Result<WorldState> World::Load() const {
    // Loading takes the lock too, so a reader never sees a file another process is in the middle
    // of replacing.
    WorldLock lock(folder_);
    if (!lock.held()) return Result<WorldState>::Fail("world lock not taken");
    return LoadUnlocked(folder_);
}

// Read, change and write share one lock, so two processes' changes never interleave and neither is
// lost.
Status World::Update(const std::function<Status(WorldState&)>& change) const {
    WorldLock lock(folder_);
    if (!lock.held()) return Status::Fail("world lock not taken");
    auto state = LoadUnlocked(folder_);
    if (!state) return Status::Fail(state.error);
    // A failing change returns before saving, so its partial edits to the loaded copy are dropped.
    if (Status s = change(*state); !s) return s;
    return SaveUnlocked(folder_, *state);
}

std::optional<Fault> World::Hit(const std::string& op) const {
    // The calls of an operation are counted from the moment its fault was
    // added, in faults.json itself: an operation without a fault costs one
    // read and no write.
    WorldLock lock(folder_);
    if (!lock.held()) return std::nullopt;
    // The count lives beside the fault in faults.json, shared by every process, so the nth call is
    // counted across all tools.
    json faults = LoadFaults(folder_);
    // An operation without a fault returns here, having read the file and written nothing.
    if (!faults.contains(op) || !faults[op].is_object()) return std::nullopt;
    json& f = faults[op];
    const int count = f.value("count", 0) + 1;
    f["count"] = count;
    (void)WriteFileAtomic(folder_ + "\\faults.json", faults.dump(2));
    const int nth = f.value("nth", 0);
    // With nth 2: the first call counts 1 and passes, the second counts 2 and fails, the third and
    // later pass again; nth 0 fails every call.
    if (nth != 0 && nth != count) return std::nullopt;
    Fault fault;
    fault.op = op;
    fault.nth = nth;
    fault.output = f.value("output", "");
    // The stored key is "exit"; a fault without it fails with 1.
    fault.exit_code = f.value("exit", 1u);
    fault.hang = f.value("hang", false);
    fault.unplug = f.value("unplug", false);
    return fault;
}

// Callers run this after acting on a hit; unplug is applied before any hang, so a hanging tool
// still leaves its disk gone for the others.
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
    // Faults of other operations stay; only this op's entry is replaced.
    json faults = LoadFaults(folder_);
    // count restarts at 0, so nth counts from this call of AddFault even when the op had a fault
    // before.
    faults[fault.op] = {{"nth", fault.nth},   {"output", fault.output}, {"exit", fault.exit_code},
                        {"hang", fault.hang}, {"unplug", fault.unplug}, {"count", 0}};
    return WriteFileAtomic(folder_ + "\\faults.json", faults.dump(2));
}

Status World::ClearFaults() const {
    WorldLock lock(folder_);
    if (!lock.held()) return Status::Fail("world lock not taken");
    // Replaces the whole file, also dropping every op's call count.
    return WriteFileAtomic(folder_ + "\\faults.json", "{}");
}

void World::LogCall(const CallRecord& call) const {
    // The lock's result is not checked: the line is appended even when the lock timed out.
    WorldLock lock(folder_);
    const std::string line = JsonLine(call);
    // FILE_APPEND_DATA makes each write go to the current end; OPEN_ALWAYS creates the log on its
    // first call.
    UniqueHandle f(CreateFileW(ToWide(folder_ + "\\calls.log").c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
    DWORD written = 0;
    // A log that cannot be opened or written is skipped silently, so logging never fails the tool.
    if (f) WriteFile(f.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::vector<CallRecord> World::Calls() const {
    std::vector<CallRecord> calls;
    WorldLock lock(folder_);
    const auto bytes = ReadFileBytes(folder_ + "\\calls.log");
    // No log yet means no calls.
    if (!bytes) return calls;
    std::size_t pos = 0;
    while (pos < bytes->size()) {
        std::size_t end = bytes->find('\n', pos);
        // A last line without a newline is still read.
        if (end == std::string::npos) end = bytes->size();
        const json j = json::parse(bytes->substr(pos, end - pos), nullptr, false);
        // Lines that are not JSON objects, such as an empty one, are skipped.
        if (j.is_object())
            calls.push_back({j.value("tool", ""), j.value("folder", ""), j.value("cmdline", ""), j.value("exit", 0u)});
        pos = end + 1;
    }
    return calls;
}

Status World::DefineLetter(const std::string& drive, const std::string& target) const {
    // Parsed outside the lock; an unusable spelling gives "" and is refused inside.
    const std::string letter = LetterOf(drive);
    Status result = Update([&](WorldState& w) {
        // A and B are the floppy letters and C the prefix's own drive, none of which the world may
        // define.
        if (letter.empty() || letter == "A" || letter == "B" || letter == "C")
            return Status::Fail("not a letter the world may define: " + drive, ERROR_INVALID_PARAMETER);
        // Windows would push the new definition over the one in place; the
        // world cannot put a second folder at the same letter, and refuses.
        const std::string entry = DosDeviceEntry(letter);
        // Without a prefix there is no place for the folder, so the call fails with
        // ERROR_INVALID_PARAMETER like a bad letter.
        if (entry.empty()) return Status::Fail("WINEPREFIX is not set", ERROR_INVALID_PARAMETER);
        // Taken either by the world or by something already in the prefix: both give
        // ERROR_ALREADY_EXISTS.
        if (w.Holds(letter) || EntryExists(entry))
            return Status::Fail("letter " + letter + ": is in use", ERROR_ALREADY_EXISTS);
        auto [disk, part] = w.ByTarget(target);
        // An unknown target, a partition without a volume, or a disk not present all leave a
        // dangling letter, which still counts as held.
        if (!part || !disk->present) {
            // The system does not look at the target: the letter exists and
            // leads nowhere.
            w.dangling.push_back({letter, target});
            return Status::Ok();
        }
        // Windows would give the volume a second letter; its folder can only
        // be in one place.
        if (part->system || !part->letter.empty())
            return Status::Fail(target + " already has a letter", ERROR_ALREADY_EXISTS);
        // The folder is moved before the state changes; a failed move returns, so no state is
        // saved and the letter stays free.
        if (Status s = MoveFolder(PartsFolder(folder_, *part), entry); !s) return Status::Fail(s.error, ERROR_ACCESS_DENIED);
        part->letter = letter;
        part->letter_target = target;
        // Marked as DefineDosDevice's, so DeleteMountPoint refuses it and arrivals do not retarget
        // it.
        part->letter_origin = LetterOrigin::DosDevice;
        return Status::Ok();
    });
    // Logged after the lock is released, with exit 0 on success or the Windows error code on
    // failure.
    LogCall({"mountmgr", "", "define " + letter + ": " + target, result ? 0u : result.code});
    return result;
}

Status World::RemoveLetter(const std::string& drive, const std::string& target, bool exact) const {
    const std::string letter = LetterOf(drive);
    // An empty target matches every definition; otherwise exact calls SameText and a prefix match
    // calls StartsWithText.
    auto matches = [&](const std::string& defined) {
        if (target.empty()) return true;
        return exact ? SameText(defined, target) : StartsWithText(defined, target);
    };
    Status result = Update([&](WorldState& w) {
        auto [disk, part] = w.ByLetter(letter);
        // The prefix's own C: never moves, so removing it is refused with ERROR_ACCESS_DENIED.
        if (part && part->system) return Status::Fail("C: is the prefix's own drive", ERROR_ACCESS_DENIED);
        if (part) {
            // A definition with another target is left alone and reported as ERROR_FILE_NOT_FOUND.
            if (!matches(part->letter_target))
                return Status::Fail("letter " + letter + ": targets " + part->letter_target + ", not " + target,
                                    ERROR_FILE_NOT_FOUND);
            // The folder comes back under parts/ before the letter is cleared; if the move fails
            // nothing is saved.
            if (Status s = MoveFolder(DosDeviceEntry(letter), PartsFolder(folder_, *part)); !s)
                return Status::Fail(s.error, ERROR_ACCESS_DENIED);
            part->letter.clear();
            part->letter_target.clear();
            return Status::Ok();
        }
        // A letter on no partition may still be a dangling definition; only the first match is
        // removed.
        const auto it = std::find_if(w.dangling.begin(), w.dangling.end(),
                                     [&](const DanglingLetter& l) { return l.letter == letter && matches(l.target); });
        if (it == w.dangling.end()) return Status::Fail("no definition of " + drive + " to remove", ERROR_FILE_NOT_FOUND);
        w.dangling.erase(it);
        return Status::Ok();
    });
    // "*" in the log stands for an empty target, which matches any definition.
    LogCall({"mountmgr", "", "remove " + letter + ": " + (target.empty() ? std::string("*") : target),
             result ? 0u : result.code});
    return result;
}

Status World::DeleteMountPoint(const std::string& drive) const {
    const std::string letter = LetterOf(drive);
    Status result = Update([&](WorldState& w) {
        auto [disk, part] = w.ByLetter(letter);
        // Only the mount manager's own letters are its mount points.
        if (!part || part->letter_origin != LetterOrigin::MountManager)
            return Status::Fail(drive + " is no mount point the mount manager knows", ERROR_FILE_NOT_FOUND);
        // Reached only for the system partition, whose C is a mount manager letter.
        if (part->system) return Status::Fail("C: is the prefix's own drive", ERROR_ACCESS_DENIED);
        // As with RemoveLetter, the files return to parts/ and the letter goes; the target is not
        // compared.
        if (Status s = MoveFolder(DosDeviceEntry(letter), PartsFolder(folder_, *part)); !s)
            return Status::Fail(s.error, ERROR_ACCESS_DENIED);
        part->letter.clear();
        part->letter_target.clear();
        return Status::Ok();
    });
    LogCall({"mountmgr", "", "delete-mount-point " + letter + ":\\", result ? 0u : result.code});
    return result;
}

Status World::WriteImage(int disk, std::int64_t offset, const std::vector<std::uint8_t>& bytes) const {
    // The state is loaded only for the image name; the write itself happens outside the lock.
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
    // Offset from the start of the image; a short write counts as a failure.
    if (!SetFilePointerEx(f.Get(), at, nullptr, FILE_BEGIN) ||
        !WriteFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        return Status::Fail(LastErrorText("write image"));
    return Status::Ok();
}

Status World::WriteImageFrom(int disk, std::int64_t offset, const std::string& file, std::int64_t size) const {
    // As in WriteImage, only the image name comes from the locked state.
    const auto state = Load();
    if (!state) return Status::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d) return Status::Fail("no disk " + std::to_string(disk));
    // FILE_SHARE_DELETE lets the source be opened even while another process may delete or rename
    // it.
    UniqueHandle from(CreateFileW(ToWide(file).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from) return Status::Fail(LastErrorText("open " + file));
    UniqueHandle f(CreateFileW(ToWide(ImagePath(*d)).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return Status::Fail(LastErrorText("open image"));
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(f.Get(), at, nullptr, FILE_BEGIN)) return Status::Fail(LastErrorText("seek image"));
    // 8 MiB blocks; the buffer is no larger than size, so a small copy allocates only what it
    // needs.
    constexpr std::int64_t kBlock = 8 << 20;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(size, kBlock)));
    // Copies 20 MiB as 8, 8 and 4 MiB; a size of 0 writes nothing and succeeds.
    for (std::int64_t left = size; left > 0;) {
        const auto want = static_cast<DWORD>(std::min(left, kBlock));
        DWORD got = 0, written = 0;
        if (!ReadFile(from.Get(), block.data(), want, &got, nullptr)) return Status::Fail(LastErrorText("read " + file));
        // A source shorter than size fails here; blocks already copied stay in the image.
        if (got != want) return Status::Fail(file + " ended early");
        if (!WriteFile(f.Get(), block.data(), got, &written, nullptr) || written != got)
            return Status::Fail(LastErrorText("write image"));
        left -= got;
    }
    return Status::Ok();
}

Result<std::vector<std::uint8_t>> World::ReadImage(int disk, std::int64_t offset, std::size_t size) const {
    using R = Result<std::vector<std::uint8_t>>;
    const auto state = Load();
    if (!state) return R::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d) return R::Fail("no disk " + std::to_string(disk));
    UniqueHandle f(CreateFileW(ToWide(ImagePath(*d)).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return R::Fail(LastErrorText("open image"));
    // Exactly size bytes are wanted: a read running past the image's end yields fewer and fails.
    std::vector<std::uint8_t> bytes(size);
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD got = 0;
    if (!SetFilePointerEx(f.Get(), at, nullptr, FILE_BEGIN) ||
        !ReadFile(f.Get(), bytes.data(), static_cast<DWORD>(size), &got, nullptr) || got != size)
        return R::Fail(LastErrorText("read image"));
    return R::Ok(std::move(bytes));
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
    // The length is hashed first, so images equal in data but different in size digest
    // differently.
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
        // On success the output holds as many ranges as fit; on failure the whole file is read as
        // one range.
        if (DeviceIoControl(f.Get(), 0x000940CF /* FSCTL_QUERY_ALLOCATED_RANGES */, &query, sizeof query, got.data(),
                            static_cast<DWORD>(got.size() * sizeof(Range)), &bytes, nullptr))
            ranges.assign(got.begin(), got.begin() + bytes / sizeof(Range));
        else
            ranges.push_back(query);
    }
    constexpr std::int64_t kBlock = 1 << 20;
    std::vector<std::uint8_t> buf(kBlock);
    // Ranges are taken in the order returned; a block is read only once, from the first range that
    // reaches it.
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
            // Reading at or past the end returns 0 bytes and ends this range; the last block may
            // be shorter than 1 MiB.
            if (got == 0) break;
            // An all-zero block adds nothing at all, so a hole and a written block of zeros give
            // the same digest.
            if (std::any_of(buf.begin(), buf.begin() + got, [](std::uint8_t b) { return b != 0; })) {
                // The offset goes in before the bytes, so the same data at another place changes
                // the digest.
                hash.Update(&offset, sizeof offset);
                hash.Update(buf.data(), got);
            }
        }
    }
    std::string hex = hash.FinishHex();
    // An empty hex string is taken as the hasher failing.
    if (hex.empty()) return R::Fail("hash failed");
    return R::Ok(std::move(hex));
}

Result<std::string> World::ContentDigest(int disk) const {
    using R = Result<std::string>;
    const auto state = Load();
    if (!state) return R::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d) return R::Fail("no disk " + std::to_string(disk));
    Hasher hash(HashAlgorithm::Sha256);
    std::vector<const PartitionState*> parts;
    for (const auto& p : d->partitions) parts.push_back(&p);
    // Hashed in index order, which does not change as letters come and go.
    std::sort(parts.begin(), parts.end(), [](auto* a, auto* b) { return a->index < b->index; });
    for (const PartitionState* p : parts) {
        // A marker per partition, so files moved from one partition to another change the digest.
        hash.Update("partition " + std::to_string(p->index) + "\n");
        if (!HashTree(ToWide(ContentPath(*p)), L"", hash)) return R::Fail("cannot read " + ContentPath(*p));
    }
    std::string hex = hash.FinishHex();
    if (hex.empty()) return R::Fail("hash failed");
    return R::Ok(std::move(hex));
}

Result<DiskDigest> World::Digest(int disk) const {
    using R = Result<DiskDigest>;
    // Image first, then files; either failure fails the whole digest.
    auto image = ImageDigest(disk);
    if (!image) return R::Fail(image.error);
    auto content = ContentDigest(disk);
    if (!content) return R::Fail(content.error);
    return R::Ok(DiskDigest{std::move(*image), std::move(*content)});
}

// --- TestWorld ---

WindowsVersion Windows10() {
    WindowsVersion v;
    v.major = 10;
    v.minor = 0;
    // Build 19045 is the 22H2 release the header names.
    v.build = 19045;
    v.service_pack = 0;
    v.product_name = "Windows 10 Pro";
    return v;
}

WindowsVersion Windows81() {
    WindowsVersion v;
    v.major = 6;
    v.minor = 3;
    // Build 9600, version 6.3, is what FirstPartitionOnlyOnRemovable treats as before 1703.
    v.build = 9600;
    v.service_pack = 0;
    v.product_name = "Windows 8.1 Pro";
    return v;
}

namespace {

// The facts that were in force, with another Windows version.
class VersionFacts final : public OsFacts {
public:
    // Takes ownership of the facts that were in force; only the version is replaced.
    VersionFacts(std::unique_ptr<OsFacts> base, const WindowsVersion& version)
        : base_(std::move(base)), version_(version) {}
    WindowsVersion Version() const override { return version_; }
    // Every fact but the version is forwarded to the wrapped facts.
    bool IsWinPE() const override { return base_->IsWinPE(); }
    bool IsUEFIFirmware() const override { return base_->IsUEFIFirmware(); }
    std::uint64_t TotalPhysicalMemory() const override { return base_->TotalPhysicalMemory(); }
    bool IsWow64() const override { return base_->IsWow64(); }
    std::vector<DriveFacts> Drives() const override { return base_->Drives(); }
    std::string WindowsDir() const override { return base_->WindowsDir(); }
    // Hands the wrapped facts back, so the destructor can reinstall them.
    std::unique_ptr<OsFacts> TakeBase() { return std::move(base_); }

private:
    std::unique_ptr<OsFacts> base_;
    WindowsVersion version_;
};

}  // namespace

// The order matters: the facts are installed before removable_first_only is computed, so the world
// records the version the test asked for.
TestWorld::TestWorld(const std::string& folder, std::optional<WindowsVersion> windows) : world_(folder) {
    // Facts a test installed itself (fixed facts, say) carry the version the
    // test means, so they stand unless the test also names one here.
    std::unique_ptr<OsFacts> base = ExchangeOsFacts(nullptr);
    std::unique_ptr<OsFacts> system = MakeSystemOsFacts();
    // Facts of another type than the system's were installed by the test; typeid needs both
    // objects, so system facts are made even when not used.
    const bool tests_own = base && typeid(*base) != typeid(*system);
    if (!base) base = std::move(system);
    // An explicit version always wins; without one, the system's facts get Windows 10 and a test's
    // own facts are put back as they were.
    if (windows || !tests_own)
        ExchangeOsFacts(std::make_unique<VersionFacts>(std::move(base), windows ? *windows : Windows10()));
    else
        ExchangeOsFacts(std::move(base));
    WorldState empty;
    // Recorded in world.json so a tool in another process, whose own facts report another version,
    // applies the same rule.
    empty.removable_first_only = FirstPartitionOnlyOnRemovable();
    // ok_ holds only if every step succeeds; the chain stops at the first failure, and an unset
    // variable means children find no world.
    ok_ = ForceDirectories(world_.Folder() + "\\parts") &&
          SaveUnlocked(world_.Folder(), empty).ok &&
          WriteFileAtomic(world_.Folder() + "\\faults.json", "{}").ok &&
          SetEnvironmentVariableW(ToWide(kWorldEnvironment).c_str(), ToWide(world_.Folder()).c_str());
}

TestWorld::~TestWorld() {
    // Letters live in the prefix, outside the test's folder: take them back,
    // unless the world is kept for another program.
    if (!keep_) {
        if (const auto state = world_.Load()) {
            for (const auto& d : state->disks)
                for (const auto& p : d.partitions)
                    if (!p.letter.empty() && !p.system) (void)world_.RemoveLetter(p.letter, "");
            // Dangling letters hold no folder, but are removed from the state too.
            for (const auto& l : state->dangling) (void)world_.RemoveLetter(l.letter, "");
        }
    }
    // A null value deletes the variable, so later processes find no world.
    SetEnvironmentVariableW(ToWide(kWorldEnvironment).c_str(), nullptr);
    // The facts that were in force come back; facts a test laid over ours
    // meanwhile stay its own business.
    std::unique_ptr<OsFacts> current = ExchangeOsFacts(nullptr);
    // Only our wrapper is unwrapped; a test's facts on top are put back untouched, which leaves
    // our wrapper out of place.
    if (auto* ours = dynamic_cast<VersionFacts*>(current.get())) ExchangeOsFacts(ours->TakeBase());
    else ExchangeOsFacts(std::move(current));
}

namespace {

std::string Underscored(std::string s) {
    // Spaces in vendor or product become underscores, as in the instance ids built by AddDisk.
    std::replace(s.begin(), s.end(), ' ', '_');
    return s;
}

// The table of an image as the system reads it.
SystemTable TableOfImage(const std::string& path, std::int64_t size, std::uint32_t sector_size) {
    UniqueHandle f(CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // An image that cannot be opened yields an empty table.
    if (!f) return {};
    const ImageReader read = [&](std::uint64_t offset, std::size_t n, std::uint8_t* out) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD got = 0;
        // A read past the disk's stated size fails before touching the file, so the table reader
        // cannot run off the end.
        return offset + n <= static_cast<std::uint64_t>(size) && SetFilePointerEx(f.Get(), at, nullptr, FILE_BEGIN) &&
               ReadFile(f.Get(), out, static_cast<DWORD>(n), &got, nullptr) && got == n;
    };
    return ReadSystemTable(read, size, sector_size);
}

}  // namespace

SystemTable ReadImageTable(const World& world, const DiskState& disk) {
    // Reads with the size and sector size recorded for the disk, not the image file's own length.
    return TableOfImage(world.ImagePath(disk), disk.size, disk.bytes_per_sector);
}

Result<int> TestWorld::AddDisk(const DiskDescription& desc) {
    using R = Result<int>;
    // Loaded outside a lock: the number chosen here is checked again inside the Update below.
    auto state = world_.Load();
    if (!state) return R::Fail(state.error);
    int number = desc.number;
    if (number < 0)
        for (number = 0; state->Disk(number); ++number) {
        }
    if (state->Disk(number)) return R::Fail("disk " + std::to_string(number) + " exists");

    // A signature is made up from the disk number when the description gives none, so each disk's
    // is distinct.
    const std::uint32_t signature = desc.signature ? desc.signature : 0x4B560000u + static_cast<std::uint32_t>(number);
    std::vector<PartitionPlan> plans;
    for (const auto& p : desc.partitions)
        plans.push_back({p.mbr_type, p.gpt_type, p.gpt_name, p.size, p.logical, p.active});
    // WriteLayout returns the table's sectors to write and where each planned partition was
    // placed.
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
    const bool usb = desc.bus == 7;
    // Built the way the system spells it: a USB disk "Kingston", "DataTraveler 3.0", "PMAP" gets
    // "USBSTOR\DISK&VEN_KINGSTON&PROD_DATATRAVELER_3.0&REV_PMAP\0019E06B07ABF&0".
    d.instance_id = !desc.instance_id.empty() ? desc.instance_id
                    : usb ? "USBSTOR\\DISK&VEN_" + Underscored(Upper(desc.vendor)) + "&PROD_" +
                                Underscored(Upper(desc.product)) + "&REV_" + Underscored(Upper(desc.revision)) + "\\" +
                                desc.serial + "&0"
                          : "SCSI\\DISK&VEN_" + Underscored(Upper(desc.vendor)) + "&PROD_" +
                                Underscored(Upper(desc.product)) + "\\4&1A2B3C4D&0&00000" + std::to_string(number);
    // Windows tells two devices with the same serial apart by where they
    // are plugged in.
    for (const DiskState& other : state->disks)
        if (SameText(other.instance_id, d.instance_id))
            d.instance_id = d.instance_id.substr(0, d.instance_id.rfind('\\') + 1) + "7&2A8B5C1D&0&" +
                            std::to_string(number);
    // The parent id is made from the serial for USB and from the number otherwise, unless the
    // description gives one.
    d.parent_id = !desc.parent_id.empty() ? desc.parent_id
                  : usb ? "USB\\VID_0951&PID_1666\\" + desc.serial
                        : "PCI\\VEN_8086&DEV_A102&SUBSYS_00000000&REV_31\\3&11583659&0&B" + std::to_string(number);
    d.busy = desc.busy;
    d.size = desc.size;
    d.bytes_per_sector = desc.bytes_per_sector;
    d.geometry_data = desc.geometry_data;
    d.layout_more_data = desc.layout_more_data;
    // One image file per disk number; CREATE_ALWAYS below replaces any image of the same name.
    d.image = "disk" + std::to_string(number) + ".img";

    // The image: its size set without writing it, then the table's sectors
    // and the boot sector of every formatted partition.
    std::vector<std::uint32_t> serials;
    // A serial is made up per partition when none is given: disk 2, partition 3 gets the base plus
    // 2*16+3 = 35.
    for (std::size_t i = 0; i < desc.partitions.size(); ++i)
        serials.push_back(desc.partitions[i].serial ? desc.partitions[i].serial
                                                    : 0x1A2B0000u + static_cast<std::uint32_t>(number * 16 + i));
    {
        // Share mode 0: no other process may open the image while it is built.
        UniqueHandle f(CreateFileW(ToWide(world_.ImagePath(d)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f) return R::Fail(LastErrorText("create image"));
        LARGE_INTEGER end;
        end.QuadPart = desc.size;
        // Moving to the size and setting the end fixes the length without writing data.
        if (!SetFilePointerEx(f.Get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(f.Get()))
            return R::Fail(LastErrorText("size image"));
        auto write = [&](std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(offset);
            DWORD written = 0;
            return SetFilePointerEx(f.Get(), at, nullptr, FILE_BEGIN) &&
                   WriteFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                   written == bytes.size();
        };
        // Table sectors are written first, then the boot sectors, in the order WriteLayout listed
        // them.
        for (const auto& [offset, bytes] : layout->sectors)
            if (!write(offset, bytes)) return R::Fail(LastErrorText("write image"));
        for (std::size_t i = 0; i < desc.partitions.size(); ++i) {
            const PartitionDescription& p = desc.partitions[i];
            // A raw partition (empty fs) gets no boot sector.
            if (p.fs.empty()) continue;
            // placed is parallel to desc.partitions, so index i finds where partition i landed.
            const auto& at = layout->placed[i];
            if (!write(static_cast<std::uint64_t>(at.start),
                       BootSector(p.fs, serials[i], at.start, at.length, desc.bytes_per_sector, p.label)))
                return R::Fail(LastErrorText("write image"));
        }
    }

    // Index in start order and number as the system reads them back.
    const SystemTable table = TableOfImage(world_.ImagePath(d), desc.size, desc.bytes_per_sector);
    std::vector<SystemEntry> found;
    // Only entries that are partitions count; entries that are not, such as an extended container,
    // are dropped.
    for (const SystemEntry& e : table.entries)
        if (e.Partition()) found.push_back(e);
    // index is the position in start order; stable_sort keeps table order for entries with the
    // same start.
    std::stable_sort(found.begin(), found.end(), [](const SystemEntry& a, const SystemEntry& b) { return a.start < b.start; });
    for (std::size_t i = 0; i < desc.partitions.size(); ++i) {
        const PartitionDescription& ps = desc.partitions[i];
        // Each described partition is found by its start; one the table does not show fails the
        // whole call.
        const auto at = std::find_if(found.begin(), found.end(),
                                     [&](const SystemEntry& e) { return e.start == layout->placed[i].start; });
        if (at == found.end()) return R::Fail("partition " + std::to_string(i) + " does not read back from the image");
        PartitionState p;
        p.index = static_cast<int>(at - found.begin());
        p.number = static_cast<int>(at->number);
        p.start = at->start;
        p.length = at->length;
        p.fs = ps.fs;
        p.label = ps.label;
        p.serial = serials[i];
        // e.g. "3-0" for the first partition of disk 3.
        p.folder = std::to_string(number) + "-" + std::to_string(p.index);
        p.dirty = ps.dirty;
        d.partitions.push_back(std::move(p));
    }
    // Partitions are kept in index order, which ContentDigest and PartitionAt do not depend on.
    std::sort(d.partitions.begin(), d.partitions.end(),
              [](const PartitionState& a, const PartitionState& b) { return a.index < b.index; });
    // Every partition gets its parts folder, volume or not, so ContentDigest can walk each one.
    for (const auto& p : d.partitions)
        if (!ForceDirectories(world_.Folder() + "\\parts\\" + p.folder)) return R::Fail("cannot make " + p.folder);

    Status saved = world_.Update([&](WorldState& w) {
        // Rechecked under the lock: another process may have added this number since the load
        // above.
        if (w.Disk(number)) return Status::Fail("disk " + std::to_string(number) + " exists");
        // A disk described as absent gets no volumes until SetPresent brings it.
        if (d.present) Arrive(w, d, table.entries);
        w.disks.push_back(d);
        // Disks stay sorted by number in world.json.
        std::sort(w.disks.begin(), w.disks.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
        return Status::Ok();
    });
    if (!saved) return R::Fail(saved.error);

    // The mount manager's letters, as the description asks.
    for (std::size_t i = 0; i < desc.partitions.size(); ++i) {
        const std::string letter = LetterOf(desc.partitions[i].letter);
        if (letter.empty()) continue;
        // One update per letter; if one fails, letters already moved stay and the disk stays
        // added.
        Status lettered = world_.Update([&](WorldState& w) {
            DiskState* disk = w.Disk(number);
            auto it = std::find_if(disk->partitions.begin(), disk->partitions.end(),
                                   [&](const auto& p) { return p.start == layout->placed[i].start; });
            // A partition the system did not mount, such as the reserved one or a second partition
            // of removable media on 8.1, cannot take a letter.
            if (it->volume == 0) return Status::Fail("partition " + std::to_string(i) + " is no volume: no letter");
            const std::string entry = DosDeviceEntry(letter);
            // The same checks as DefineLetter, but this letter is the mount manager's and targets
            // the volume.
            if (w.Holds(letter) || entry.empty() || EntryExists(entry)) return Status::Fail("letter " + letter + ": is in use");
            // The move error is returned as it is, without a Windows error code.
            if (Status s = MoveFolder(PartsFolder(world_.Folder(), *it), entry); !s) return s;
            it->letter = letter;
            it->letter_target = VolumeDevice(it->volume);
            it->letter_origin = LetterOrigin::MountManager;
            return Status::Ok();
        });
        if (!lettered) return R::Fail(lettered.error);
    }
    return R::Ok(number);
}

Result<int> TestWorld::AddSystemDisk(std::int64_t size) {
    DiskDescription desc;
    desc.number = 0;
    desc.size = size;
    // Fixed and on bus 11 (SATA), so the first-partition rule for removable disks never hides its
    // volume.
    desc.removable = false;
    desc.bus = 11;
    desc.vendor = "";
    desc.product = "KV SATA SSD 120GB";
    desc.revision = "SBFK";
    desc.serial = "S3Z2NB0K123456";
    PartitionDescription c;
    c.mbr_type = 0x07;
    c.active = true;
    c.fs = "NTFS";
    // No letter in the description, so AddDisk moves no folder; C is set below without a move.
    desc.partitions = {c};
    // Fails when disk 0 already exists, since the number is fixed.
    auto number = AddDisk(desc);
    if (!number) return number;
    Status s = world_.Update([](WorldState& w) {
        // The disk has exactly one partition, index 0.
        PartitionState& p = w.Disk(0)->partitions[0];
        // system keeps C's files under parts/ (ContentPath) and makes RemoveLetter and
        // DeleteMountPoint refuse it.
        p.system = true;
        p.letter = "C";
        p.letter_target = VolumeDevice(p.volume);
        p.letter_origin = LetterOrigin::MountManager;
        return Status::Ok();
    });
    if (!s) return Result<int>::Fail(s.error);
    return number;
}

Status TestWorld::AddCdRom(int number, const std::string& letter) {
    const std::string l = LetterOf(letter);
    return world_.Update([&](WorldState& w) {
        // Checked like a partition's letter, but no folder moves: a CD-ROM letter only blocks
        // others from taking it.
        if (l.empty() || w.Holds(l) || EntryExists(DosDeviceEntry(l))) return Status::Fail("letter " + letter + " is in use");
        for (const auto& c : w.cdroms)
            if (c.number == number) return Status::Fail("CD-ROM " + std::to_string(number) + " exists");
        w.cdroms.push_back({number, l});
        return Status::Ok();
    });
}

Status TestWorld::SetBusy(int disk, bool busy) {
    return world_.Update([&](WorldState& w) {
        DiskState* d = w.Disk(disk);
        if (!d) return Status::Fail("no disk " + std::to_string(disk));
        // Only the flag changes; the world's model of the system calls reads it.
        d->busy = busy;
        return Status::Ok();
    });
}

namespace {

// Finds by index (start order), not by position in the vector.
PartitionState* PartitionAt(WorldState& w, int disk, int index) {
    DiskState* d = w.Disk(disk);
    if (!d) return nullptr;
    for (auto& p : d->partitions)
        if (p.index == index) return &p;
    return nullptr;
}

}  // namespace

Status TestWorld::SetVolumeBusy(int disk, int index, bool busy) {
    return world_.Update([&](WorldState& w) {
        PartitionState* p = PartitionAt(w, disk, index);
        if (!p) return Status::Fail("no such partition");
        // Marks the volume as held open by another process; nothing else changes.
        p->busy = busy;
        return Status::Ok();
    });
}

Status TestWorld::SetPresent(int disk, bool present) {
    return world_.Update([&](WorldState& w) {
        DiskState* d = w.Disk(disk);
        if (!d) return Status::Fail("no disk " + std::to_string(disk));
        // Only an absent disk that becomes present arrives again and gets new volume numbers; the
        // table is reread from its image inside the lock.
        if (present && !d->present) Arrive(w, *d, ReadImageTable(world_, *d).entries);
        // Going absent keeps volume numbers and letters as they are.
        d->present = present;
        return Status::Ok();
    });
}

Status TestWorld::SetDirty(int disk, int index, bool dirty) {
    return world_.Update([&](WorldState& w) {
        PartitionState* p = PartitionAt(w, disk, index);
        if (!p) return Status::Fail("no such partition");
        // Marks whether the disk check finds problems on the partition.
        p->dirty = dirty;
        return Status::Ok();
    });
}

Status TestWorld::SpanVolume(int disk, int index, int other_disk, int other_index) {
    return world_.Update([&](WorldState& w) {
        PartitionState* other = PartitionAt(w, other_disk, other_index);
        PartitionState* p = PartitionAt(w, disk, index);
        // Both partitions must exist and be different ones; they may be on the same disk.
        if (!p || !other || p == other) return Status::Fail("no such partitions");
        // A lettered partition's folder sits in the prefix and could not go with its volume, so it
        // is refused.
        if (!other->letter.empty()) return Status::Fail("the other partition has a letter");
        // Recorded by disk and start, which is how Arrive recognises a partition as spanned away.
        p->more_extents.push_back({other_disk, other->start, other->length});
        // Its own volume goes now, and Arrive gives it none when its disk arrives again.
        other->volume = 0;
        return Status::Ok();
    });
}

Result<DiskState> TestWorld::Disk(int disk) const {
    auto state = world_.Load();
    if (!state) return Result<DiskState>::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d) return Result<DiskState>::Fail("no disk " + std::to_string(disk));
    // Returns a copy; changes to it do not reach the world.
    return Result<DiskState>::Ok(*d);
}

Result<PartitionState> TestWorld::Partition(int disk, int index) const {
    auto d = Disk(disk);
    if (!d) return Result<PartitionState>::Fail(d.error);
    for (const auto& p : d->partitions)
        if (p.index == index) return Result<PartitionState>::Ok(p);
    return Result<PartitionState>::Fail("no partition " + std::to_string(index));
}

bool TestWorld::Untouched(int disk, const DiskDigest& digest) const {
    const auto now = world_.Digest(disk);
    // An earlier digest with an empty image (a failed or empty one) never counts as untouched, and
    // neither does a failure to digest now.
    return now && !digest.image.empty() && *now == digest;
}

}  // namespace kv::world
