/*
 * Builds the sectors of a test disk image. WriteLayout turns size-based plans into byte positions
 * on 1 MiB boundaries and passes them to WriteTable. WriteTable validates the placements and
 * renders either an MBR with a chain of extended boot records, or a protective MBR with primary
 * and backup GPT headers and entry arrays. Sectors are made through a SectorMap, which creates
 * each sector zero-filled on first touch and keys it by byte offset, so only touched sectors
 * appear in the result. BootSector separately renders the first sector of a freshly formatted
 * volume. Multi-byte fields are stored little-endian through Put32/Put64.
 */
#include "world/LayoutWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "disks/PartitionLayout.h"
#include "disks/RecordLayouts.h"

namespace kv::world {
namespace {

// Alignment unit for partition starts and lengths, and the gap left in front of each logical drive
// for its extended boot record.
constexpr std::int64_t kMiB = 1 << 20;

// Stores v little-endian, low byte first: 0x11223344 becomes 44 33 22 11.
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Sparse sector store for one table: each sector is allocated zero-filled on first access and
// handed out as a map from byte offset to sector bytes.
class SectorMap {
public:
    explicit SectorMap(std::uint32_t sector_size) : ss_(sector_size) {}
    std::uint8_t* At(std::uint64_t lba) {
        // The key is the byte offset, not the LBA, matching WrittenLayout::sectors; LBA 2 with
        // 512-byte sectors is key 1024.
        auto& s = map_[lba * ss_];
        if (s.empty()) s.assign(ss_, 0);
        return s.data();
    }
    // Copies bytes from a byte offset, splitting them across sector boundaries and creating each
    // sector it touches; the GPT entry arrays that span many sectors go through here.
    void Write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) At((offset + i) / ss_)[(offset + i) % ss_] = bytes[i];
    }
    // One 16-byte slot of the boot record at `lba`; start and count in sectors.
    void Slot(std::uint64_t lba, int slot, std::uint8_t type, std::uint64_t start, std::uint64_t count,
              bool boot = false) {
        std::uint8_t* s = At(lba);
        // The slot table begins at byte 446 with four 16-byte slots, so slot 3 ends at byte 510,
        // where the signature starts.
        std::uint8_t* e = s + 446 + 16 * slot;
        e[0] = boot ? 0x80 : 0;
        // CHS fields say "beyond CHS range", as on every disk made today.
        e[1] = e[5] = 0xFE;
        e[2] = e[6] = 0xFF;
        e[3] = e[7] = 0xFF;
        e[4] = type;
        // Start and count are cut to 32 bits; WriteTable rejects MBR values that would not fit,
        // and the protective slot clamps its count before calling.
        Put32(e + 8, static_cast<std::uint32_t>(start));
        Put32(e + 12, static_cast<std::uint32_t>(count));
        // Every Slot call re-stamps the signature, so each extended boot record written through
        // Slot comes out signed without a separate step.
        s[510] = 0x55;
        s[511] = 0xAA;
    }
    // Moves the sectors out; call it once, after all writes.
    std::map<std::uint64_t, std::vector<std::uint8_t>> Take() { return std::move(map_); }

private:
    std::uint32_t ss_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> map_;
};

// Rounds v up to a multiple of unit: 1.5 MiB becomes 2 MiB, and an exact multiple stays unchanged.
std::int64_t RoundUp(std::int64_t v, std::int64_t unit) { return (v + unit - 1) / unit * unit; }

// Deterministic GUID from a seed and an index. Data1 is the seed, Data2 the low 16 bits of n,
// Data3 puts 4 in its top nibble over bits 16–27 of n, and Data4 ends with the low byte of n after
// seven fixed bytes. Index 0 names the disk and i+1 names entry i, so with at most 128 entries
// their Data2 values never coincide.
Guid DerivedGuid(std::uint32_t seed, std::uint32_t n) {
    Guid g;
    g.Data1 = seed;
    g.Data2 = static_cast<std::uint16_t>(n);
    g.Data3 = 0x4000 | static_cast<std::uint16_t>(n >> 16 & 0x0FFF);
    g.Data4 = {0x80, 0x4B, 0x56, 0x57, 0x4F, 0x52, 0x4C, static_cast<std::uint8_t>(n)};
    return g;
}

}  // namespace

// Lays plans out with one cursor that starts at 1 MiB and moves past each partition. WriteTable
// then checks the result again and renders the sectors; placed mirrors the plans' order.
Result<WrittenLayout> WriteLayout(TableStyle style, std::int64_t disk_size, std::uint32_t disk_signature,
                                  const std::vector<PartitionPlan>& plans, std::uint32_t ss) {
    using R = Result<WrittenLayout>;
    // Rejects sectors under 512 bytes, disks under 4 MiB and sizes that are not whole sectors;
    // WriteTable opens with the same check.
    if (ss < 512 || disk_size < 4 * kMiB || disk_size % ss != 0) return R::Fail("impossible disk size");
    if (style == TableStyle::None) {
        if (plans.size() != 1) return R::Fail("a disk without a table holds exactly one file system");
        // Without a table the single plan covers the disk from byte 0 and its size is ignored; no
        // sectors are produced, so the caller writes the file system's own boot sector.
        WrittenLayout whole;
        whole.placed.push_back({0, disk_size});
        return R::Ok(std::move(whole));
    }
    // Index of the last sector, e.g. 131071 for a 64 MiB disk of 512-byte sectors; with GPT,
    // usable_end is then (131071 − 33) × 512.
    const std::int64_t last_lba = disk_size / ss - 1;
    // Partitions must end before the backup entries of a GPT disk.
    const std::int64_t usable_end = style == TableStyle::Gpt ? (last_lba - 33) * ss : disk_size;
    WrittenLayout out;
    std::vector<PlacedPlan> placed;

    // Each logical drive leaves 1 MiB in front of it for its boot record.
    std::int64_t cursor = kMiB;
    // The first logical plan counts the extended container as one primary. The first primary after
    // a run of logical plans sets logicals_closed, after which a further logical plan fails.
    bool seen_logical = false, logicals_closed = false;
    int primaries = 0;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const PartitionPlan& p = plans[i];
        if (p.logical) {
            if (style == TableStyle::Gpt) return R::Fail("a GPT disk has no logical drives");
            if (logicals_closed) return R::Fail("logical drives must follow each other");
            if (!seen_logical) ++primaries;
            seen_logical = true;
            // This extra 1 MiB is where WriteTable puts the drive's extended boot record, at its
            // start minus 1 MiB.
            cursor += kMiB;
        } else {
            if (seen_logical) logicals_closed = true;
            ++primaries;
        }
        if (style == TableStyle::Mbr && primaries > 4) return R::Fail("more than four primary slots");
        // On a 64 MiB MBR disk, a 10 MiB primary lands at 1–11 MiB and a 5 MiB logical at 12–17
        // MiB. A final logical of size 0 at 18 MiB gets (64 − 18) MiB, rounded down to whole
        // sectors, and ends exactly at usable_end.
        const std::int64_t length = p.size > 0 ? RoundUp(p.size, kMiB) : (usable_end - cursor) / ss * ss;
        // A size-0 plan arriving when the cursor is at or past usable_end gets a length of 0 or
        // less and fails here.
        if (length <= 0 || cursor + length > usable_end) return R::Fail("partition " + std::to_string(i) + " does not fit");
        out.placed.push_back({cursor, length});
        // An empty gpt_id and zero attributes make WriteTable derive the entry id from the disk
        // signature and the plan's index.
        placed.push_back({p, cursor, length, "", 0});
        // Realigns the cursor to 1 MiB. After a size-0 plan the cursor sits at or beyond
        // usable_end, so any later plan fails.
        cursor = RoundUp(cursor + length, kMiB);
    }
    // WriteTable re-validates overlaps, slot counts and types before rendering; its errors pass
    // through unchanged.
    auto sectors = WriteTable(style, disk_size, disk_signature, placed, ss);
    if (!sectors) return R::Fail(sectors.error);
    out.sectors = std::move(*sectors);
    // A disk described with no partitions comes without a boot record
    // signature: a raw disk.
    if (style == TableStyle::Mbr && plans.empty()) out.sectors[0][510] = out.sectors[0][511] = 0;
    return R::Ok(std::move(out));
}

// Validates every placement in start order before touching a sector, so a failure returns no
// partial table; it then renders either the MBR and its extended chain or the GPT structures.
Result<std::map<std::uint64_t, std::vector<std::uint8_t>>> WriteTable(TableStyle style, std::int64_t disk_size,
                                                                      std::uint32_t disk_signature,
                                                                      const std::vector<PlacedPlan>& parts,
                                                                      std::uint32_t ss, const std::string& disk_id) {
    using R = Result<std::map<std::uint64_t, std::vector<std::uint8_t>>>;
    if (ss < 512 || disk_size < 4 * kMiB || disk_size % ss != 0) return R::Fail("impossible disk size");
    if (style == TableStyle::None) return R::Fail("a disk without a table has no table to write");
    const std::int64_t last_lba = disk_size / ss - 1;
    const bool gpt = style == TableStyle::Gpt;
    // First byte a partition may use: LBA 34 on GPT, after the protective MBR, the header and the
    // entry area; sector 1 on MBR.
    const std::int64_t first_usable = gpt ? 34ll * ss : ss;
    // On GPT, partitions must end by the LBA of the backup entry array (last_lba − 32), the same
    // place the backup array is written below.
    const std::int64_t usable_end = gpt ? (last_lba - 32) * ss : disk_size;
    // 128 is the fixed number of entry slots (kSlots) written below.
    if (gpt && parts.size() > 128) return R::Fail("more than 128 GPT entries");

    // Checked in start order: each partition inside the usable area and
    // clear of the one before it.
    std::vector<std::size_t> order(parts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // stable_sort keeps input order for equal starts, but the second of two partitions with the
    // same start then fails the overlap test. Error names keep the caller's index i.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return parts[a].start < parts[b].start; });
    std::int64_t previous_end = first_usable;
    for (std::size_t i : order) {
        const PlacedPlan& p = parts[i];
        const std::string name = "partition " + std::to_string(i);
        if (p.start % ss != 0 || p.length % ss != 0 || p.length <= 0) return R::Fail(name + ": not whole sectors");
        if (p.start < first_usable || p.start + p.length > usable_end) return R::Fail(name + ": outside the disk's usable area");
        // Touching is allowed: a partition may start exactly at previous_end.
        if (p.start < previous_end) return R::Fail(name + ": overlaps the partition before it");
        // MBR slots hold 32-bit sector numbers, so with 512-byte sectors nothing may start at or
        // beyond 2 TiB.
        if (!gpt && (p.start / ss > 0xFFFFFFFFll || p.length / ss > 0xFFFFFFFFll))
            return R::Fail(name + ": beyond what an MBR can address");
        if (gpt && p.plan.logical) return R::Fail("a GPT disk has no logical drives");
        // The reader treats type 0 as an empty slot and 0x05/0x0F as containers, so none of them
        // can name a partition.
        if (!gpt && (p.plan.mbr_type == 0 || p.plan.mbr_type == 0x05 || p.plan.mbr_type == 0x0F))
            return R::Fail(name + ": MBR type " + std::to_string(p.plan.mbr_type) + " is no partition");
        previous_end = p.start + p.length;
    }

    SectorMap m(ss);
    if (!gpt) {
        // The logical drives: next to each other in start order, each with
        // room for its boot record in front of it.
        std::vector<std::size_t> logical;
        std::vector<std::int64_t> ebr;
        // end_before tracks where the previous partition ends in start order; it begins at sector
        // 1 so a record never lands on the MBR.
        std::int64_t end_before = ss;
        bool closed = false;
        for (std::size_t i : order) {
            if (!parts[i].plan.logical) {
                if (!logical.empty()) closed = true;
                end_before = parts[i].start + parts[i].length;
                continue;
            }
            if (closed) return R::Fail("logical drives must follow each other");
            // A record goes 1 MiB before its drive unless the previous partition ends later. A
            // drive at 12 MiB after one ending at 11.5 MiB gets its record at 11.5 MiB; after one
            // ending at 12 MiB there is no room, and it fails.
            const std::int64_t record = std::max(parts[i].start - kMiB, end_before);
            if (record >= parts[i].start) return R::Fail("partition " + std::to_string(i) + ": no room for its boot record");
            logical.push_back(i);
            ebr.push_back(record);
            end_before = parts[i].start + parts[i].length;
        }
        // The container takes the slot right after the primaries that precede the first logical
        // plan in vector order. For plans P, L, L, P it is slot 1, the second primary moves to
        // slot 2, and three slots are used.
        int primaries = 0, container_slot = -1;
        for (const PlacedPlan& p : parts) {
            if (!p.plan.logical) ++primaries;
            else if (container_slot < 0) container_slot = primaries++;
        }
        if (primaries > 4) return R::Fail("more than four primary slots");

        // Sector 0 keeps zeros in the boot-code area; only the disk signature at byte 440, the
        // slots and the signature are set.
        std::uint8_t* mbr = m.At(0);
        Put32(mbr + 440, disk_signature);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        int slot = 0;
        for (const PlacedPlan& p : parts) {
            if (p.plan.logical) continue;
            // Steps over the slot reserved for the container.
            if (slot == container_slot) ++slot;
            m.Slot(0, slot++, p.plan.mbr_type, static_cast<std::uint64_t>(p.start / ss),
                   static_cast<std::uint64_t>(p.length / ss), p.plan.active);
        }
        if (container_slot >= 0) {
            // The container runs from the first extended record to the end of the last logical
            // drive, so every record and drive lies inside it.
            const std::int64_t container_start = ebr.front();
            const std::int64_t container_end = parts[logical.back()].start + parts[logical.back()].length;
            m.Slot(0, container_slot, 0x0F, static_cast<std::uint64_t>(container_start / ss),
                   static_cast<std::uint64_t>((container_end - container_start) / ss));
            for (std::size_t k = 0; k < ebr.size(); ++k) {
                const PlacedPlan& p = parts[logical[k]];
                const auto lba = static_cast<std::uint64_t>(ebr[k] / ss);
                // The drive entry is relative to its own record: a record at 11 MiB and a drive at
                // 12 MiB store start 2048 with 512-byte sectors.
                m.Slot(lba, 0, p.plan.mbr_type, static_cast<std::uint64_t>((p.start - ebr[k]) / ss),
                       static_cast<std::uint64_t>(p.length / ss), p.plan.active);
                // The last record gets no link slot, which ends the chain for a reader.
                if (k + 1 < ebr.size()) {
                    // With records at 11 and 17 MiB in a container that starts at 11 MiB, the
                    // link's start is 12288 sectors.
                    const PlacedPlan& next = parts[logical[k + 1]];
                    // The link is relative to the container, its size spans the next record's drive.
                    m.Slot(lba, 1, 0x05, static_cast<std::uint64_t>((ebr[k + 1] - container_start) / ss),
                           static_cast<std::uint64_t>((next.start + next.length - ebr[k + 1]) / ss));
                }
            }
        }
        return R::Ok(m.Take());
    }

    // Protective type-0xEE entry from LBA 1 over the rest of the disk, its count capped at the
    // 32-bit maximum; a 64 MiB disk gives 131071 sectors.
    m.Slot(0, 0, 0xEE, 1, static_cast<std::uint64_t>(std::min<std::int64_t>(last_lba, 0xFFFFFFFF)));
    namespace gh = rec::gpt_header;
    namespace ge = rec::gpt_entry;
    constexpr std::uint32_t kSlots = 128;
    // All 128 slots start zeroed, so unused entries read as all-zero type GUIDs and short names
    // stay NUL-padded.
    std::vector<std::uint8_t> array(kSlots * ge::kRecordSize, 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const PlacedPlan& p = parts[i];
        std::uint8_t* e = array.data() + i * ge::kRecordSize;
        // An empty gpt_type falls back to the basic-data type; an unparsable type or id fails the
        // whole table.
        const auto type = Guid::Parse(p.plan.gpt_type.empty() ? std::string(gpt_type::kBasicData) : p.plan.gpt_type);
        if (!type) return R::Fail("bad GPT type " + p.plan.gpt_type);
        type->Store(e + ge::kPartitionTypeGuid);
        const auto id = p.gpt_id.empty() ? std::optional<Guid>(DerivedGuid(disk_signature, static_cast<std::uint32_t>(i + 1)))
                                         : Guid::Parse(p.gpt_id);
        if (!id) return R::Fail("bad GPT partition id " + p.gpt_id);
        id->Store(e + ge::kUniquePartitionGuid);
        Put64(e + ge::kStartingLba, static_cast<std::uint64_t>(p.start / ss));
        // The ending LBA is inclusive: a 1 MiB partition at 1 MiB with 512-byte sectors spans
        // 2048..4095.
        Put64(e + ge::kEndingLba, static_cast<std::uint64_t>((p.start + p.length) / ss - 1));
        Put64(e + ge::kAttributes, p.gpt_attributes);
        const std::u16string& name = p.plan.gpt_name;
        // The name is stored as UTF-16 little-endian and cut at kNameUnits code units.
        for (std::size_t k = 0; k < name.size() && k < ge::kNameUnits; ++k) {
            e[ge::kPartitionName + 2 * k] = static_cast<std::uint8_t>(name[k]);
            e[ge::kPartitionName + 2 * k + 1] = static_cast<std::uint8_t>(name[k] >> 8);
        }
    }
    const auto disk_guid = disk_id.empty() ? std::optional<Guid>(DerivedGuid(disk_signature, 0)) : Guid::Parse(disk_id);
    if (!disk_guid) return R::Fail("bad disk id " + disk_id);
    // The array CRC is computed once and stored in both headers, since both arrays are identical.
    const auto array_crc = static_cast<std::uint32_t>(crc32(0L, array.data(), static_cast<uInt>(array.size())));
    const std::uint64_t backup_array_lba = static_cast<std::uint64_t>(last_lba) - 32;
    m.Write(2 * static_cast<std::uint64_t>(ss), array);
    m.Write(backup_array_lba * ss, array);
    // Fills one header. Both copies share every field except MyLba, AlternateLba and the array
    // location, which point at each other and at their own array.
    auto header = [&](std::uint64_t lba, std::uint64_t alternate, std::uint64_t array_lba) {
        std::uint8_t* h = m.At(lba);
        std::memcpy(h + gh::kSignature, "EFI PART", 8);
        Put32(h + gh::kRevision, 0x00010000);
        Put32(h + gh::kHeaderSize, static_cast<std::uint32_t>(gh::kRecordSize));
        Put64(h + gh::kMyLba, lba);
        Put64(h + gh::kAlternateLba, alternate);
        Put64(h + gh::kFirstUsableLba, 34);
        // last_lba − 33 is the sector just before the backup array, matching usable_end.
        Put64(h + gh::kLastUsableLba, static_cast<std::uint64_t>(last_lba) - 33);
        disk_guid->Store(h + gh::kDiskGuid);
        Put64(h + gh::kPartitionEntryLba, array_lba);
        Put32(h + gh::kNumberOfPartitionEntries, kSlots);
        Put32(h + gh::kSizeOfPartitionEntry, static_cast<std::uint32_t>(ge::kRecordSize));
        Put32(h + gh::kPartitionEntryArrayCrc32, array_crc);
        // The header CRC is written last, over kRecordSize bytes, while its own field still holds
        // zero; the reader zeroes that field too before checking.
        Put32(h + gh::kHeaderCrc32, static_cast<std::uint32_t>(crc32(0L, h, static_cast<uInt>(gh::kRecordSize))));
    };
    // The primary header sits at LBA 1 with its array at LBA 2; the backup at last_lba points back
    // to LBA 1.
    header(1, static_cast<std::uint64_t>(last_lba), 2);
    header(static_cast<std::uint64_t>(last_lba), 1, backup_array_lba);
    return R::Ok(m.Take());
}

// Fills a zeroed sector of at least 512 bytes, setting only the listed fields for each layout;
// every other byte stays zero.
std::vector<std::uint8_t> BootSector(const std::string& file_system, std::uint32_t serial, std::int64_t start,
                                     std::int64_t length, std::uint32_t sector_size, const std::string& label) {
    std::vector<std::uint8_t> s(std::max<std::uint32_t>(sector_size, 512), 0);
    std::uint8_t* b = s.data();
    // Place and length become sector counts, dropping partial sectors: a volume at 1 MiB with
    // 512-byte sectors has first = 2048.
    const std::uint64_t first = static_cast<std::uint64_t>(start) / sector_size;
    const std::uint64_t sectors = static_cast<std::uint64_t>(length) / sector_size;
    auto text = [&](std::size_t at, const std::string& t, std::size_t width) {
        // Pads with spaces up to width, giving the 8-byte space-padded names that
        // BootSectorFileSystem compares against.
        for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(i < t.size() ? t[i] : ' ');
    };
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    // Short jump with a NOP at byte 2; byte 1, the jump distance, is set for each file system.
    b[0] = 0xEB;
    b[2] = 0x90;
    if (file_system == "NTFS") {
        b[1] = 0x52;
        text(3, "NTFS", 8);
        put16(11, sector_size);
        b[13] = 8;     // sectors per cluster
        b[21] = 0xF8;  // fixed media
        Put32(b + 28, static_cast<std::uint32_t>(first));
        Put64(b + 40, sectors - 1);  // the last sector holds the backup boot sector
        Put64(b + 48, 4);            // first cluster of the file table
        Put64(b + 72, static_cast<std::uint64_t>(serial) << 16 | serial);
    } else if (file_system == "exFAT") {
        b[1] = 0x76;
        text(3, "EXFAT", 8);
        Put64(b + 64, first);
        Put64(b + 72, sectors);
        Put32(b + 100, serial);
        put16(104, 0x0100);  // revision 1.0
        // Counts halvings of the sector size: 512 gives 9, and 4096 gives 12.
        for (std::uint32_t v = sector_size; v > 1; v >>= 1) ++b[108];  // bytes per sector as a power of two
        b[109] = 3;          // sectors per cluster as a power of two
        b[110] = 1;          // one allocation table
    } else {
        // FAT32, and any other FAT name: the FAT32 layout.
        b[1] = 0x58;
        text(3, "MSDOS5.0", 8);
        put16(11, sector_size);
        b[13] = 8;
        put16(14, 32);  // reserved sectors
        b[16] = 2;      // allocation tables
        b[21] = 0xF8;
        Put32(b + 28, static_cast<std::uint32_t>(first));
        Put32(b + 32, static_cast<std::uint32_t>(sectors));
        // Derived from the volume's sector count: 131072 sectors give 129.
        Put32(b + 36, static_cast<std::uint32_t>(sectors / 1024 + 1));  // sectors per table
        Put32(b + 44, 2);                                              // root folder cluster
        put16(48, 1);                                                  // information sector
        put16(50, 6);                                                  // backup boot sector
        b[64] = 0x80;
        b[66] = 0x29;
        Put32(b + 67, serial);
        // The label is cut to 11 characters and space-padded; an empty label becomes NO NAME.
        text(71, label.empty() ? "NO NAME" : label.substr(0, 11), 11);
        text(82, "FAT32", 8);
    }
    // The signature sits at bytes 510–511 whatever the sector size; it is the first thing
    // BootSectorFileSystem checks.
    b[510] = 0x55;
    b[511] = 0xAA;
    return s;
}

}  // namespace kv::world
