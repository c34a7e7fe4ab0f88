// fbinst stand-in working on the disk-image world (KELVARIN_DISK_WORLD): the
// hidden boot area ("UD area") in front of a stick's data partition.
//   fbinst (hdN) format [--raw] [--force] [--fat32] [--zip] [--align] [--primary 8M] [--extended NM] [--chs]
//   fbinst (hdN) info | clear | restore | load WORDS...
//   fbinst (hdN) add NAME FILE [--extended] | add-menu fb.cfg FILE | remove NAME | export NAME FILE
// Success prints nothing (add prints progress dots); a failure prints one
// "Fbinst: error: <text>" line and exits 1. Every call is logged in the
// world's calls.log as tool "fbinst".
//
// What it leaves in the image, as far as the program can see it:
//   sectors [0, P+E)      the area: P = 16384 (8 MB primary), E = the
//                         extended size in sectors (0 without --extended);
//   the partition table   ONE primary FAT32 partition (type 0x0C, not
//                         active) from sector P+E to the end of the disk,
//                         formatted (its boot sector, an empty volume);
//                         "format --raw" instead leaves that partition from
//                         1 MiB and no area. Without --force a disk that has
//                         partitions keeps them: the area goes into the free
//                         space in front of the first one (E = all of that
//                         space after the primary part unless --extended is
//                         given); too little space there is an error.
// The area's own layout (this stand-in's, nothing else reads it):
//   sector 0, bytes 0x100..0x11F (inside the MBR's boot code): the marker,
//     "KVFBAREA", u32 P, u32 E, u32 check (P*31 + E*17 + 0x4B56), zeros;
//   sector 1: a copy of the marker, which "restore" puts back;
//   sectors 2..63: the directory, UTF-8 text "KVFBDIR1\n", then one line per
//     file "<p|e>\t<first sector>\t<size>\t<yyyy-mm-dd hh:nn:ss>\t<name>\n",
//     ended by a NUL;
//   the files' bytes at their first sector: the primary area from sector 64,
//     the extended area from sector P (files added with --extended).
// A disk without the marker is "fb mbr not initialized"; a marker whose
// check does not match is "fb mbr corrupted" until "restore".
//
// The info listing:
//   disk size: <sectors>
//   primary data size: P
//   extended data size: E
//   files:
//   <i> <p|e> <first sector> <sectors> "<name>" - <size> [<yyyy-mm-dd> <hh:nn:ss>]
//
// Faults (faults.json): "fbinst.<command>" (format, info, add, add-menu,
// clear, remove, export, restore, load) print their output, exit with their
// code, hang or unplug the stick, before the command does anything;
// "fbinst.corrupt" damages the marker of the named disk (any command) and
// the command goes on, seeing it damaged; "fbinst.format-nospace" lets a
// format lay out the area and write no data partition at all, silently (a
// stick with no room left for data). A busy disk cannot be locked: format
// prints "Fbinst: error: can't lock disk".
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Text.h"
#include "base/Win.h"
#include "world/DiskWorld.h"
#include "world/ToolCall.h"
#include "world/WorldEdit.h"

namespace {

using kv::world::ToolCall;

constexpr std::int64_t kSector = 512;
constexpr std::uint32_t kPrimarySectors = 16384;
constexpr std::int64_t kMarkerOffset = 0x100;
constexpr char kMagic[] = "KVFBAREA";
constexpr char kDirMagic[] = "KVFBDIR1\n";
constexpr std::int64_t kDirFirst = 2, kDirSectors = 62;
constexpr std::uint32_t kFilesFirst = 64;

int Error(const ToolCall& call, const std::string& text) {
    ToolCall::Print("Fbinst: error: " + text + "\r\n");
    return call.Finish(1);
}

struct Marker {
    std::uint32_t primary = 0, extended = 0;
};

std::uint32_t Check(const Marker& m) { return m.primary * 31u + m.extended * 17u + 0x4B56u; }

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}

std::vector<std::uint8_t> MarkerBytes(const Marker& m, std::uint32_t check) {
    std::vector<std::uint8_t> b(32, 0);
    std::memcpy(b.data(), kMagic, 8);
    Put32(b, 8, m.primary);
    Put32(b, 12, m.extended);
    Put32(b, 16, check);
    return b;
}

struct AreaFile {
    char area = 'p';
    std::uint32_t first = 0;
    std::int64_t size = 0;
    std::string time;
    std::string name;
    std::uint32_t Sectors() const { return static_cast<std::uint32_t>((size + kSector - 1) / kSector); }
};

class Stick {
public:
    Stick(const kv::world::World& world, int disk) : world_(world), disk_(disk) {}

    // 0 no marker, 1 sound, 2 damaged.
    int ReadMarker(Marker& m) const { return ReadMarkerAt(0, m); }
    int ReadMarkerAt(std::int64_t sector, Marker& m) const {
        const auto b = world_.ReadImage(disk_, sector * kSector + (sector == 0 ? kMarkerOffset : 0), 32);
        if (!b || b->size() < 32 || std::memcmp(b->data(), kMagic, 8) != 0) return 0;
        m.primary = Get32(*b, 8);
        m.extended = Get32(*b, 12);
        return Get32(*b, 16) == Check(m) ? 1 : 2;
    }
    bool WriteMarker(const Marker& m) const {
        const auto bytes = MarkerBytes(m, Check(m));
        return world_.WriteImage(disk_, kMarkerOffset, bytes).ok && world_.WriteImage(disk_, kSector, bytes).ok;
    }
    bool Damage() const {
        Marker m;
        if (ReadMarker(m) == 0) return false;
        return world_.WriteImage(disk_, kMarkerOffset, MarkerBytes(m, Check(m) ^ 0xFFFFu)).ok;
    }
    bool Restore() const {
        Marker m;
        if (ReadMarkerAt(1, m) != 1) return false;
        return world_.WriteImage(disk_, kMarkerOffset, MarkerBytes(m, Check(m))).ok;
    }
    bool Wipe() const {
        return world_.WriteImage(disk_, kMarkerOffset, std::vector<std::uint8_t>(32, 0)).ok &&
               world_.WriteImage(disk_, kSector, std::vector<std::uint8_t>(kSector * (kFilesFirst - 1), 0)).ok;
    }

    std::vector<AreaFile> Files() const {
        std::vector<AreaFile> out;
        const auto b = world_.ReadImage(disk_, kDirFirst * kSector, static_cast<std::size_t>(kDirSectors * kSector));
        if (!b) return out;
        std::string text(b->begin(), b->end());
        text = text.substr(0, text.find('\0'));
        if (text.rfind(kDirMagic, 0) != 0) return out;
        for (const std::string& line : kv::Split(text.substr(std::strlen(kDirMagic)), '\n')) {
            const std::vector<std::string> f = kv::Split(line, '\t');
            if (f.size() != 5 || f[0].size() != 1) continue;
            AreaFile file;
            file.area = f[0][0];
            std::int64_t first = 0;
            kv::ParseInt64(f[1], first);
            file.first = static_cast<std::uint32_t>(first);
            kv::ParseInt64(f[2], file.size);
            file.time = f[3];
            file.name = f[4];
            out.push_back(file);
        }
        return out;
    }
    bool WriteFiles(const std::vector<AreaFile>& files) const {
        std::string text = kDirMagic;
        for (const AreaFile& f : files)
            text += std::string(1, f.area) + "\t" + std::to_string(f.first) + "\t" + std::to_string(f.size) + "\t" +
                    f.time + "\t" + f.name + "\n";
        if (text.size() >= static_cast<std::size_t>(kDirSectors * kSector)) return false;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kDirSectors * kSector), 0);
        std::copy(text.begin(), text.end(), bytes.begin());
        return world_.WriteImage(disk_, kDirFirst * kSector, bytes).ok;
    }
    kv::Result<std::vector<std::uint8_t>> Bytes(const AreaFile& f) const {
        return world_.ReadImage(disk_, f.first * kSector, static_cast<std::size_t>(f.size));
    }
    bool PutFile(std::uint32_t first, const std::string& file, std::int64_t size) const {
        return size == 0 || world_.WriteImageFrom(disk_, first * kSector, file, size).ok;
    }

private:
    const kv::world::World& world_;
    int disk_;
};

std::string Now() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return buf;
}

bool SameName(const std::string& a, const std::string& b) { return kv::SameText(a, b); }

// The table the tool leaves: one FAT32 data partition from `start` to the
// end of the disk, or none.
kv::Status LayOut(const kv::world::World& world, int disk, std::int64_t start, std::int64_t disk_size, bool data) {
    auto table = kv::world::ReadEntries(world, disk);
    if (!table) return kv::Status::Fail(table.error);
    table->style = kv::world::TableStyle::Mbr;
    table->entries.clear();
    if (data) {
        kv::world::TableEntry e{};
        e.start = start;
        e.length = (disk_size - start) / kSector * kSector;
        e.mbr_type = 0x0C;
        e.active = false;
        e.logical = false;
        e.keep = -1;
        table->entries.push_back(e);
    }
    if (kv::Status s = kv::world::WriteEntries(world, disk, *table); !s) return s;
    if (data) return kv::world::FormatPartition(world, disk, 0, "FAT32", std::nullopt);
    return kv::Status::Ok();
}

int Format(const ToolCall& call, const kv::world::DiskState& disk, const std::vector<std::string>& args) {
    bool raw = false, force = false;
    std::int64_t extended_mb = 0;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--raw") raw = true;
        else if (a == "--force") force = true;
        else if (a == "--fat32" || a == "--zip" || a == "--align" || a == "--chs") continue;
        else if ((a == "--primary" || a == "--extended") && i + 1 < args.size()) {
            std::string v = args[++i];
            if (v.empty() || (v.back() != 'M' && v.back() != 'm')) return Error(call, "invalid size " + v);
            v.pop_back();
            std::int64_t mb = 0;
            if (!kv::ParseInt64(v, mb) || mb < 0) return Error(call, "invalid size " + args[i]);
            if (a == "--primary" && mb != 8) return Error(call, "primary size must be 8M");
            if (a == "--extended") extended_mb = mb;
        } else {
            return Error(call, "invalid option " + a);
        }
    }
    if (disk.busy) return Error(call, "can't lock disk");
    const Stick stick(call.world(), disk.number);
    if (raw) {
        if (!stick.Wipe()) return Error(call, "write error");
        if (kv::Status s = LayOut(call.world(), disk.number, 1 << 20, disk.size, true); !s) return Error(call, s.error);
        return call.Finish(0);
    }
    Marker m{kPrimarySectors, static_cast<std::uint32_t>(extended_mb * 2048)};
    std::int64_t area = (static_cast<std::int64_t>(m.primary) + m.extended) * kSector;
    if (extended_mb > (1 << 20) || area + (1 << 20) > disk.size) return Error(call, "disk too small");
    // Without --force the partitions stay: the area takes the free space in
    // front of the first one (all of it when no extended size is given).
    const auto table = kv::world::ReadEntries(call.world(), disk.number);
    if (!table) return Error(call, table.error);
    std::int64_t first_start = -1;
    for (const kv::world::TableEntry& e : table->entries)
        if (first_start < 0 || e.start < first_start) first_start = e.start;
    if (!force && first_start >= 0) {
        if (first_start < area) return Error(call, "not enough space before the first partition, use --force");
        if (extended_mb == 0) {
            m.extended = static_cast<std::uint32_t>(first_start / kSector - m.primary);
            area = first_start;
        }
    } else {
        const bool nospace = call.world().Hit("fbinst.format-nospace").has_value();
        if (kv::Status s = LayOut(call.world(), disk.number, area, disk.size, !nospace); !s) return Error(call, s.error);
    }
    // After the table: writing it may put back the boot code it read.
    if (!stick.Wipe() || !stick.WriteMarker(m) || !stick.WriteFiles({})) return Error(call, "write error");
    return call.Finish(0);
}

}  // namespace

int wmain() {
    const ToolCall call("fbinst");
    if (!call.Ready()) return ToolCall::kNoWorld;
    const std::vector<std::string>& args = call.Args();
    int number = -1;
    if (args.size() < 2 || !kv::StartsWithText(args[0], "(hd") || args[0].back() != ')') {
        ToolCall::Print("Usage: fbinst (hdN) command [options]\r\n");
        return call.Finish(1);
    }
    {
        std::int64_t n = -1;
        if (!kv::ParseInt64(std::string_view(args[0]).substr(3, args[0].size() - 4), n) || n < 0)
            return Error(call, "invalid disk " + args[0]);
        number = static_cast<int>(n);
    }
    const std::string command = kv::LowerAscii(args[1]);
    if (const auto code = call.Fault("fbinst." + command, number)) return call.Finish(*code);

    auto state = call.world().Load();
    if (!state) return Error(call, state.error);
    const kv::world::DiskState* disk = state->Disk(number);
    if (!disk || !disk->present) return Error(call, "can't open disk " + args[0]);
    const Stick stick(call.world(), number);
    if (call.world().Hit("fbinst.corrupt")) stick.Damage();

    if (command == "format") return Format(call, *disk, args);

    Marker m;
    const int marker = stick.ReadMarker(m);
    if (command == "restore") {
        if (marker == 0 && !stick.Restore()) return Error(call, "fb mbr not initialized");
        if (marker == 2 && !stick.Restore()) return Error(call, "no backup to restore");
        return call.Finish(0);
    }
    if (marker == 0) return Error(call, "fb mbr not initialized");
    if (marker == 2) return Error(call, "fb mbr corrupted");
    std::vector<AreaFile> files = stick.Files();
    const auto find = [&files](const std::string& name) {
        return std::find_if(files.begin(), files.end(), [&](const AreaFile& f) { return SameName(f.name, name); });
    };

    if (command == "info") {
        std::string out = "disk size: " + std::to_string(disk->size / kSector) + "\r\n";
        out += "primary data size: " + std::to_string(m.primary) + "\r\n";
        out += "extended data size: " + std::to_string(m.extended) + "\r\n";
        out += "files:\r\n";
        int i = 0;
        for (const AreaFile& f : files) {
            const std::size_t blank = f.time.find(' ');
            out += std::to_string(i++) + " " + f.area + " " + std::to_string(f.first) + " " +
                   std::to_string(f.Sectors()) + " \"" + f.name + "\" - " + std::to_string(f.size) + " [" +
                   f.time.substr(0, blank) + " " + f.time.substr(blank + 1) + "]\r\n";
        }
        ToolCall::Print(out);
        return call.Finish(0);
    }
    if (command == "clear") {
        if (args.size() != 2) return Error(call, "invalid argument");
        return stick.WriteFiles({}) ? call.Finish(0) : Error(call, "write error");
    }
    if (command == "load") return call.Finish(0);
    if (command == "remove") {
        if (args.size() != 3) return Error(call, "invalid argument");
        const auto it = find(args[2]);
        if (it == files.end()) return Error(call, "file not found " + args[2]);
        files.erase(it);
        return stick.WriteFiles(files) ? call.Finish(0) : Error(call, "write error");
    }
    if (command == "export") {
        if (args.size() != 4) return Error(call, "invalid argument");
        const auto it = find(args[2]);
        if (it == files.end()) return Error(call, "file not found " + args[2]);
        const auto bytes = stick.Bytes(*it);
        if (!bytes) return Error(call, "read error");
        const std::string text(bytes->begin(), bytes->end());
        if (!kv::WriteFileAtomic(args[3], text)) return Error(call, "can't create file " + args[3]);
        return call.Finish(0);
    }
    if (command == "add" || command == "add-menu") {
        const bool menu = command == "add-menu";
        if (args.size() < 4 || args.size() > 5 || (menu && (args.size() != 4 || !kv::SameText(args[2], "fb.cfg"))) ||
            (args.size() == 5 && args[4] != "--extended"))
            return Error(call, "invalid argument");
        const bool extended = args.size() == 5 && m.extended > 0;
        const std::string name = args[2];
        if (name.empty() || name.find_first_of("\t\n\\") != std::string::npos) return Error(call, "invalid name " + name);
        // The file goes into the image in blocks, straight from its own.
        std::int64_t size = 0;
        {
            const kv::UniqueHandle source(CreateFileW(kv::ToWide(args[3]).c_str(), GENERIC_READ,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            LARGE_INTEGER bytes{};
            if (!source || !GetFileSizeEx(source.Get(), &bytes)) return Error(call, "can't open file " + args[3]);
            size = bytes.QuadPart;
        }
        if (const auto it = find(name); it != files.end()) files.erase(it);
        // Files go one after the other; space of removed files is taken back
        // only by "clear".
        const char area = extended ? 'e' : 'p';
        std::uint32_t first = extended ? m.primary : kFilesFirst;
        const std::uint32_t end = extended ? m.primary + m.extended : m.primary;
        for (const AreaFile& f : stick.Files())
            if (f.area == area) first = std::max(first, f.first + f.Sectors());
        const auto sectors = static_cast<std::uint64_t>((size + kSector - 1) / kSector);
        if (first + sectors > end) return Error(call, "not enough space");
        AreaFile f{area, first, size, Now(), name};
        files.push_back(f);
        if (!stick.PutFile(first, args[3], size) || !stick.WriteFiles(files)) return Error(call, "write error");
        if (!menu) {
            std::string dots(static_cast<std::size_t>(size / 65536 + 1), '.');
            ToolCall::Print(dots + "\r\n");
        }
        return call.Finish(0);
    }
    return Error(call, "unknown command " + args[1]);
}
