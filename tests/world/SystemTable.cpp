/*
 * Reads a disk image's partition structure through an ImageReader callback. ReadSystemTable reads
 * sector 0 and takes one of three paths. A recognisable file-system boot sector yields a single
 * whole-disk entry. Any slot of type 0xEE selects GPT, trying the header at LBA 1 and then the
 * backup at the last LBA. Otherwise the MBR slots and the chain of extended boot records are read.
 * An unreadable or unsigned sector 0, or two failed GPT headers, give a default SystemTable.
 */
#include "world/SystemTable.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace kv::world {
namespace {

// Little-endian decode, the counterpart of the writer's Put32; U64 joins two such halves.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t U64(const std::uint8_t* p) { return U32(p) | static_cast<std::uint64_t>(U32(p + 4)) << 32; }

// Byte offset of the four 16-byte slots in an MBR or extended record, not a count.
constexpr std::size_t kSlots = 446;
// Caps the extended-record chain at 128 records, so a looping or corrupt chain still ends.
constexpr std::size_t kMaxChain = 128;

bool Signed(const std::vector<std::uint8_t>& s) { return s.size() >= 512 && s[510] == 0x55 && s[511] == 0xAA; }

struct Disk {
    const ImageReader& read;
    std::int64_t size;
    std::uint32_t sector;
    // Resizes and zeroes out first; an LBA past the disk's last whole sector fails without calling
    // read.
    bool Sector(std::uint64_t lba, std::vector<std::uint8_t>& out) const {
        out.assign(sector, 0);
        return lba < static_cast<std::uint64_t>(size) / sector && read(lba * sector, sector, out.data());
    }
};

// Decodes one slot; start is base_lba plus the slot's relative start, in bytes. Start 2048 in a
// record at LBA 22528 gives 24576 × 512. Type 0 returns an entry with nothing else filled.
SystemEntry Slot(const std::uint8_t* slot, std::uint64_t base_lba, std::uint32_t sector) {
    SystemEntry e;
    e.type = slot[4];
    if (e.type == 0) return e;
    e.boot = slot[0] == 0x80;
    e.hidden_sectors = U32(slot + 8);
    e.start = static_cast<std::int64_t>((base_lba + U32(slot + 8)) * sector);
    e.length = static_cast<std::int64_t>(static_cast<std::uint64_t>(U32(slot + 12)) * sector);
    return e;
}

bool IsContainer(std::uint8_t type) { return type == 0x05 || type == 0x0F; }

SystemTable ReadMbr(const Disk& d, const std::vector<std::uint8_t>& mbr) {
    SystemTable t;
    t.kind = TableKind::Mbr;
    t.signature = U32(mbr.data() + 440);
    std::uint64_t ext_start = 0, ext_sectors = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* slot = mbr.data() + kSlots + 16 * i;
        SystemEntry e = Slot(slot, 0, d.sector);
        // Only the first container slot defines the extended area; any later one is kept as a
        // plain entry.
        if (IsContainer(e.type) && ext_sectors == 0) {
            ext_start = U32(slot + 8);
            ext_sectors = U32(slot + 12);
        }
        // All four slots are kept, empty ones included, so entries begin with the MBR slots in
        // order.
        t.entries.push_back(std::move(e));
    }
    // The chain of extended boot records: each holds one drive, relative to
    // itself, and a link to the next, relative to the container.
    std::vector<std::uint64_t> seen;
    std::vector<std::uint8_t> ebr;
    // Walks from the container start and stops when a record lies outside the container, repeats,
    // is unreadable or unsigned, has no link, or 128 records have been read.
    for (std::uint64_t at = ext_start; ext_sectors != 0 && seen.size() < kMaxChain;) {
        if (at < ext_start || at >= ext_start + ext_sectors) break;
        if (std::find(seen.begin(), seen.end(), at) != seen.end()) break;
        seen.push_back(at);
        if (!d.Sector(at, ebr) || !Signed(ebr)) break;
        std::uint64_t next = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t* slot = ebr.data() + kSlots + 16 * i;
            const bool link = IsContainer(slot[4]);
            // A link counts only with a nonzero size; its start is relative to the container, so
            // ext_start 22528 and relative 12288 put the next record at 34816.
            if (link && next == 0 && U32(slot + 12) != 0) next = ext_start + U32(slot + 8);
            // Every record adds four entries, links included, each decoded against its own base.
            t.entries.push_back(Slot(slot, link ? ext_start : at, d.sector));
        }
        if (next == 0) break;
        at = next;
    }
    std::uint32_t number = 0;
    // Numbers 1, 2, … go to the entries for which Partition() holds, in the order collected.
    for (SystemEntry& e : t.entries)
        if (e.Partition()) e.number = ++number;
    return t;
}

// Fills t only after every check has passed, so a false return leaves t untouched.
bool ReadGptAt(const Disk& d, std::uint64_t lba, SystemTable& t) {
    std::vector<std::uint8_t> h;
    if (!d.Sector(lba, h) || std::memcmp(h.data(), "EFI PART", 8) != 0) return false;
    const std::uint32_t header_size = U32(h.data() + 12);
    // The header must be at least 92 bytes and fit in one sector before it is copied.
    if (header_size < 92 || header_size > d.sector) return false;
    std::vector<std::uint8_t> copy(h.begin(), h.begin() + header_size);
    // The stored CRC covers the header with its own field zeroed, so the copy clears bytes 16–19
    // before checksumming.
    std::memset(copy.data() + 16, 0, 4);
    if (crc32(0L, copy.data(), header_size) != U32(h.data() + 16)) return false;
    const std::uint64_t first = U64(h.data() + 40), last = U64(h.data() + 48);
    const std::uint64_t array_lba = U64(h.data() + 72);
    const std::uint32_t count = U32(h.data() + 80), entry_size = U32(h.data() + 84);
    // Limits the entry array to 1 MiB; 128 entries of 128 bytes take 16 KiB.
    if (last < first || entry_size < 128 || static_cast<std::uint64_t>(count) * entry_size > (1u << 20)) return false;
    std::vector<std::uint8_t> array(static_cast<std::size_t>(count) * entry_size);
    if (!array.empty() && !d.read(array_lba * d.sector, array.size(), array.data())) return false;
    if (crc32(0L, array.data(), static_cast<uInt>(array.size())) != U32(h.data() + 88)) return false;

    t.kind = TableKind::Gpt;
    std::copy_n(h.data() + 56, 16, t.disk_id.begin());
    t.usable_start = static_cast<std::int64_t>(first * d.sector);
    t.usable_length = static_cast<std::int64_t>((last - first + 1) * d.sector);
    t.max_entries = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = array.data() + static_cast<std::size_t>(i) * entry_size;
        SystemEntry e;
        e.gpt = true;
        std::copy_n(p, 16, e.type_guid.begin());
        // An all-zero type GUID marks an unused slot, which is skipped without taking a number.
        if (std::all_of(e.type_guid.begin(), e.type_guid.end(), [](std::uint8_t b) { return b == 0; })) continue;
        std::copy_n(p + 16, 16, e.id.begin());
        const std::uint64_t s = U64(p + 32), end = U64(p + 40);
        if (end < s) continue;
        e.start = static_cast<std::int64_t>(s * d.sector);
        // The end LBA is inclusive, so 2048..4095 gives 2048 sectors.
        e.length = static_cast<std::int64_t>((end - s + 1) * d.sector);
        e.attributes = U64(p + 48);
        // The name holds up to 36 UTF-16 little-endian units and stops at the first NUL.
        for (int k = 0; k < 36; ++k) {
            const char16_t c = static_cast<char16_t>(p[56 + 2 * k] | p[57 + 2 * k] << 8);
            if (c == 0) break;
            e.name.push_back(c);
        }
        // Only kept entries are counted, so numbers stay contiguous across skipped slots.
        e.number = static_cast<std::uint32_t>(t.entries.size() + 1);
        t.entries.push_back(std::move(e));
    }
    return true;
}

}  // namespace

// Returns the file system named by a boot sector, or an empty string when the size, signature,
// jump or name does not match. Names are 8-byte space-padded fields: NTFS and exFAT at offset 3,
// FAT32 at 82, FAT12/16 at 54.
std::string BootSectorFileSystem(const std::uint8_t* s, std::size_t size) {
    if (size < 512 || s[510] != 0x55 || s[511] != 0xAA) return {};
    const bool jump = (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9;
    if (!jump) return {};
    auto at = [&](std::size_t offset, const char* name) { return std::memcmp(s + offset, name, 8) == 0; };
    if (at(3, "NTFS    ")) return "NTFS";
    if (at(3, "EXFAT   ")) return "exFAT";
    if (at(82, "FAT32   ")) return "FAT32";
    if (at(54, "FAT12   ") || at(54, "FAT16   ") || at(54, "FAT     ")) return "FAT";
    return {};
}

SystemTable ReadSystemTable(const ImageReader& read, std::int64_t disk_size, std::uint32_t sector_size) {
    const Disk d{read, disk_size, sector_size};
    std::vector<std::uint8_t> mbr;
    if (sector_size < 512 || !d.Sector(0, mbr) || !Signed(mbr)) return {};
    // A file-system boot sector at LBA 0 wins over any slot contents: the whole disk becomes entry
    // 1, typed 0x0C for FAT32 and 0x07 for everything else.
    if (!BootSectorFileSystem(mbr.data(), mbr.size()).empty()) {
        SystemTable t;
        t.kind = TableKind::SuperFloppy;
        SystemEntry e;
        e.type = BootSectorFileSystem(mbr.data(), mbr.size()) == "FAT32" ? 0x0C : 0x07;
        e.start = 0;
        e.length = disk_size;
        e.number = 1;
        t.entries.push_back(e);
        return t;
    }
    bool protective = false;
    // Any one slot of type 0xEE is enough to select GPT.
    for (int i = 0; i < 4; ++i) protective = protective || mbr[kSlots + 16 * i + 4] == 0xEE;
    if (!protective) return ReadMbr(d, mbr);
    SystemTable t;
    if (ReadGptAt(d, 1, t)) return t;
    t = SystemTable{};
    // Falls back to the backup header at the last whole sector.
    if (ReadGptAt(d, static_cast<std::uint64_t>(disk_size / sector_size) - 1, t)) return t;
    return {};
}

}  // namespace kv::world
