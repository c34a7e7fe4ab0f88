/*
 * Reads a disk's partition layout from raw sectors and converts it to and from the byte records of
 * the system's drive-layout and volume-extent structures. ReadDiskLayout checks the boot record
 * and takes one of two paths. The MBR path reads the four primary slots and follows the extended
 * chain. The GPT path checks the header and entry-array checksums and falls back to the backup
 * header. Both paths produce a DiskLayout, which EncodeDriveLayout serialises and
 * BuildPartitionRecords turns into the program's partition records. All multi-byte fields are
 * little-endian through the le helpers, and field offsets come from RecordLayouts.
 */
#include "disks/PartitionLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include <zlib.h>

#include "base/Bytes.h"
#include "base/Text.h"
#include "disks/RecordLayouts.h"

namespace kv {
namespace {

using le::Get16;
using le::Get32;
using le::Get64;
using le::Put16;
using le::Put32;
using le::Put64;

// Formats messages such as "GPT header unreadable (sector 1)". snprintf truncates anything past
// the buffer instead of overrunning it.
std::string Where(const char* what, std::uint64_t lba) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s (sector %llu)", what, static_cast<unsigned long long>(lba));
    return buf;
}

namespace gh = rec::gpt_header;
namespace ge = rec::gpt_entry;
namespace pe = rec::partition_entry;
namespace dl = rec::drive_layout;
namespace ve = rec::volume_extents;

// Offset of the four 16-byte partition slots in an MBR or extended boot record; they end at byte
// 510, where the boot signature begins.
constexpr std::size_t kMbrTable = 446;
constexpr int kMaxLogicalDrives = 128;      // a longer chain is a loop or garbage
// Caps the GPT entry array at 1 MiB; the common 128 entries of 128 bytes take 16 KiB.
constexpr std::uint64_t kMaxGptEntryBytes = 1u << 20;

bool HasBootSignature(const std::vector<std::uint8_t>& sector) {
    // The size test also keeps indexes 510 and 511 in bounds.
    return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

// Turns sector numbers into byte reads through the caller's DiskReader, one sector at a time.
struct Reader {
    const DiskReader& read;
    std::uint32_t sector;
    bool Sector(std::uint64_t lba, std::vector<std::uint8_t>& out) const {
        // Refuses an LBA whose byte offset would wrap in 64 bits. With 4096-byte sectors, any LBA
        // above 2^64/4096 fails here rather than reading a wrapped offset.
        if (lba > std::numeric_limits<std::uint64_t>::max() / sector) return false;
        out.assign(sector, 0);
        return read(lba * sector, sector, out.data());
    }
};

// Slot layout: byte 0 is the boot flag, byte 4 the type, bytes 8 and 12 the relative start and
// sector count. base_lba is 0 for primaries, the EBR's sector for a logical drive, and the
// container's start for a chain link. Example: base 2048, rel 63, 512-byte sectors gives
// StartOffset 2111*512 = 1,080,832.
LayoutEntry MbrSlot(const std::uint8_t* slot, std::uint64_t base_lba, std::uint32_t sector) {
    LayoutEntry e;
    e.Style = kStyleMbr;
    e.MbrType = slot[4];
    if (e.MbrType == 0) return e;  // an empty slot is still reported, with nothing in it
    // Only 0x80 counts as bootable; any other byte reads as false.
    e.BootIndicator = slot[0] == 0x80;
    e.Recognized = true;
    const std::uint32_t rel = Get32(slot + 8);
    const std::uint32_t count = Get32(slot + 12);
    e.HiddenSectors = rel;
    // Both factors are below 2^33 and 2^32 x 2^16: no overflow in 64 bits.
    e.StartOffset = static_cast<std::int64_t>((base_lba + rel) * sector);
    e.Length = static_cast<std::int64_t>(static_cast<std::uint64_t>(count) * sector);
    return e;
}

Result<DiskLayout> ReadMbr(const Reader& r, const std::vector<std::uint8_t>& mbr) {
    DiskLayout layout;
    layout.Style = kStyleMbr;
    // The 32-bit disk signature sits just before the partition table in the MBR.
    layout.MbrSignature = Get32(mbr.data() + 440);
    std::uint64_t ext_start = 0, ext_count = 0;
    bool have_ext = false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* slot = mbr.data() + kMbrTable + 16 * i;
        layout.Entries.push_back(MbrSlot(slot, 0, r.sector));
        // Only the first container with a non-zero size is followed. Any later one is still listed
        // as an entry, but its chain is not read.
        if (!have_ext && IsContainerType(slot[4]) && Get32(slot + 12) != 0) {
            have_ext = true;
            ext_start = Get32(slot + 8);
            ext_count = Get32(slot + 12);
        }
    }
    // Logical drives: each extended boot record holds one drive (relative to
    // the record) and a link to the next record (relative to the container).
    // A broken or looping chain ends the list; what came before still counts.
    std::uint64_t ebr = ext_start;
    std::vector<std::uint64_t> seen;
    std::vector<std::uint8_t> sector;
    for (int n = 0; have_ext && n < kMaxLogicalDrives; ++n) {
        // A link pointing outside the container ends the chain. Example: container start 1000,
        // count 500 accepts EBRs at sectors 1000 through 1499.
        if (ebr < ext_start || ebr >= ext_start + ext_count) break;
        // A sector already visited means the links loop.
        if (std::find(seen.begin(), seen.end(), ebr) != seen.end()) break;
        seen.push_back(ebr);
        // An unreadable EBR, or one without the boot signature, ends the chain quietly. Earlier
        // logical drives are kept.
        if (!r.Sector(ebr, sector) || !HasBootSignature(sector)) break;
        std::uint64_t next = 0;
        bool have_next = false;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t* slot = sector.data() + kMbrTable + 16 * i;
            // A container-typed slot in an EBR is the link to the next record. Its start is
            // measured from the container, while the drive slot's start is measured from this EBR.
            // The link is also kept as an entry.
            if (IsContainerType(slot[4])) {
                layout.Entries.push_back(MbrSlot(slot, ext_start, r.sector));
                if (!have_next && Get32(slot + 12) != 0) {
                    have_next = true;
                    // Example: ext_start 1000 and a link with relative start 200 put the next EBR
                    // at sector 1200.
                    next = ext_start + Get32(slot + 8);
                }
            } else {
                layout.Entries.push_back(MbrSlot(slot, ebr, r.sector));
            }
        }
        if (!have_next) break;
        ebr = next;
    }
    // Numbers as the system gives them: every non-empty, non-container entry
    // in table order, primaries first.
    std::uint32_t number = 0;
    // Example: primaries [0x07, 0x05, empty, empty] plus one logical 0x07 drive give the primary
    // number 1 and the logical number 2. The container, the link and the empty slots get no
    // number.
    for (LayoutEntry& e : layout.Entries)
        if (e.MbrType != 0 && !IsContainerType(e.MbrType) && e.Length > 0) e.PartitionNumber = ++number;
    return Result<DiskLayout>::Ok(std::move(layout));
}

// Every check failure returns an error naming the sector. ReadDiskLayout relies on that to try the
// backup header.
Result<DiskLayout> ReadGptAt(const Reader& r, std::uint64_t header_lba) {
    std::vector<std::uint8_t> h;
    if (!r.Sector(header_lba, h)) return Result<DiskLayout>::Fail(Where("GPT header unreadable", header_lba));
    if (std::memcmp(h.data() + gh::kSignature, "EFI PART", 8) != 0)
        return Result<DiskLayout>::Fail(Where("GPT header signature missing", header_lba));
    const std::uint32_t header_size = Get32(h.data() + gh::kHeaderSize);
    // The size must be at least the defined record and fit in one sector, so the checksum copy
    // below stays inside the buffer read.
    if (header_size < gh::kRecordSize || header_size > r.sector)
        return Result<DiskLayout>::Fail(Where("GPT header size out of range", header_lba));
    std::vector<std::uint8_t> copy(h.begin(), h.begin() + header_size);
    // The header checksum is computed with its own field zeroed, so that field is cleared in a
    // copy before the CRC is taken.
    Put32(copy.data() + gh::kHeaderCrc32, 0);
    if (crc32(0L, copy.data(), header_size) != Get32(h.data() + gh::kHeaderCrc32))
        return Result<DiskLayout>::Fail(Where("GPT header checksum wrong", header_lba));

    const std::uint64_t first_usable = Get64(h.data() + gh::kFirstUsableLba);
    const std::uint64_t last_usable = Get64(h.data() + gh::kLastUsableLba);
    const std::uint64_t entries_lba = Get64(h.data() + gh::kPartitionEntryLba);
    const std::uint32_t count = Get32(h.data() + gh::kNumberOfPartitionEntries);
    const std::uint32_t entry_size = Get32(h.data() + gh::kSizeOfPartitionEntry);
    // The largest LBA whose byte offset, plus one more sector, still fits in int64. This keeps the
    // casts of offsets and lengths to int64 below from going negative.
    const std::uint64_t max_lba = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / r.sector - 1;
    if (last_usable < first_usable || last_usable > max_lba)
        return Result<DiskLayout>::Fail(Where("GPT usable range invalid", header_lba));
    // count*entry_size is computed in 64 bits, so a huge count cannot wrap past the cap.
    if (entry_size < ge::kRecordSize || entry_size % 8 != 0 ||
        static_cast<std::uint64_t>(count) * entry_size > kMaxGptEntryBytes)
        return Result<DiskLayout>::Fail(Where("GPT entry array size invalid", header_lba));
    if (entries_lba > max_lba) return Result<DiskLayout>::Fail(Where("GPT entry array position invalid", header_lba));

    const std::size_t bytes = static_cast<std::size_t>(count) * entry_size;
    std::vector<std::uint8_t> array(bytes);
    // An empty array skips the read. Its CRC is then zlib's 0, which the header must also hold.
    if (bytes != 0 && !r.read(entries_lba * r.sector, bytes, array.data()))
        return Result<DiskLayout>::Fail(Where("GPT entry array unreadable", entries_lba));
    if (crc32(0L, array.data(), static_cast<uInt>(bytes)) != Get32(h.data() + gh::kPartitionEntryArrayCrc32))
        return Result<DiskLayout>::Fail(Where("GPT entry array checksum wrong", entries_lba));

    DiskLayout layout;
    layout.Style = kStyleGpt;
    layout.GptDiskId = Guid::Load(h.data() + gh::kDiskGuid);
    layout.UsableStart = static_cast<std::int64_t>(first_usable * r.sector);
    // Example: first 34, last 1000, 512-byte sectors give UsableStart 17,408 and UsableLength
    // 967*512 = 495,104.
    layout.UsableLength = static_cast<std::int64_t>((last_usable - first_usable + 1) * r.sector);
    // The number of slots in the array, used or not.
    layout.MaxPartitionCount = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = array.data() + static_cast<std::size_t>(i) * entry_size;
        LayoutEntry e;
        e.Style = kStyleGpt;
        e.GptType = Guid::Load(p + ge::kPartitionTypeGuid);
        // Skipped slots do not consume a number: used slots at positions 0 and 2 become partitions
        // 1 and 2.
        if (e.GptType.IsNull()) continue;  // unused slot
        e.GptId = Guid::Load(p + ge::kUniquePartitionGuid);
        const std::uint64_t first = Get64(p + ge::kStartingLba);
        const std::uint64_t last = Get64(p + ge::kEndingLba);
        // One bad entry rejects the whole header and its array, not just that entry.
        if (first < first_usable || last > last_usable || last < first) {
            char what[64];
            std::snprintf(what, sizeof what, "GPT entry %u outside the usable range", static_cast<unsigned>(i));
            return Result<DiskLayout>::Fail(Where(what, entries_lba));
        }
        e.StartOffset = static_cast<std::int64_t>(first * r.sector);
        e.Length = static_cast<std::int64_t>((last - first + 1) * r.sector);
        e.GptAttributes = Get64(p + ge::kAttributes);
        // The name is read up to the field's limit, stopping at the first zero unit.
        for (std::size_t k = 0; k < ge::kNameUnits; ++k) {
            const char16_t c = static_cast<char16_t>(Get16(p + ge::kPartitionName + 2 * k));
            if (c == 0) break;
            e.GptName.push_back(c);
        }
        e.PartitionNumber = static_cast<std::uint32_t>(layout.Entries.size() + 1);
        layout.Entries.push_back(std::move(e));
    }
    return Result<DiskLayout>::Ok(std::move(layout));
}

}  // namespace

// Data1 to Data3 print as numbers, so the text reads most-significant first, while Data4 prints
// byte by byte. Braces, four dashes and 32 hex digits make 38 characters, which with the
// terminator fits the 40-byte buffer.
std::string Guid::ToString() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(Data1),
                  static_cast<unsigned>(Data2), static_cast<unsigned>(Data3), Data4[0], Data4[1], Data4[2], Data4[3],
                  Data4[4], Data4[5], Data4[6], Data4[7]);
    return buf;
}

// Accepts 36 characters, or 38 with braces. The first three groups are rebuilt as numbers in text
// order, so Parse(ToString()) gives back the same GUID.
std::optional<Guid> Guid::Parse(std::string_view text) {
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return std::nullopt;
    std::uint8_t bytes[16];
    std::size_t b = 0;
    for (std::size_t i = 0; i < 36;) {
        // The dashes must sit exactly at positions 8, 13, 18 and 23; any other character there
        // fails.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return std::nullopt;
            v = v * 16 + d;
        }
        // Exactly 16 bytes are filled, because the 32 non-dash characters are consumed two at a
        // time.
        bytes[b++] = static_cast<std::uint8_t>(v);
        i += 2;
    }
    Guid g;
    g.Data1 = (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
              (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    std::copy(bytes + 8, bytes + 16, g.Data4.begin());
    return g;
}

// On-disk order: the first three fields are little-endian, the last eight bytes are raw. Store
// writes the same layout back.
Guid Guid::Load(const std::uint8_t* p) {
    Guid g;
    g.Data1 = Get32(p);
    g.Data2 = Get16(p + 4);
    g.Data3 = Get16(p + 6);
    std::copy(p + 8, p + 16, g.Data4.begin());
    return g;
}

void Guid::Store(std::uint8_t* p) const {
    Put32(p, Data1);
    Put16(p + 4, Data2);
    Put16(p + 6, Data3);
    std::copy(Data4.begin(), Data4.end(), p + 8);
}

// The two MBR type bytes that this code treats as containers of logical drives.
bool IsContainerType(std::uint8_t mbr_type) { return mbr_type == 0x05 || mbr_type == 0x0F; }

Result<DiskLayout> ReadDiskLayout(const DiskReader& read, std::uint64_t disk_size, std::uint32_t sector_size) {
    // Power-of-two test: 4096 & 4095 is 0, while 520 & 519 is not.
    if (sector_size < 512 || sector_size > 65536 || (sector_size & (sector_size - 1)) != 0)
        return Result<DiskLayout>::Fail("unsupported sector size");
    const Reader r{read, sector_size};
    std::vector<std::uint8_t> mbr;
    if (!r.Sector(0, mbr)) return Result<DiskLayout>::Fail(Where("boot record unreadable", 0));
    // A sector 0 without the boot signature is not an error; the result is a default-constructed
    // layout.
    if (!HasBootSignature(mbr)) return Result<DiskLayout>::Ok(DiskLayout{});

    bool protective = false;
    // Any slot typed 0xEE, the GPT protective entry, sends the disk down the GPT path.
    for (int i = 0; i < 4; ++i) protective = protective || mbr[kMbrTable + 16 * i + 4] == 0xEE;
    if (!protective) return ReadMbr(r, mbr);

    auto primary = ReadGptAt(r, 1);
    if (primary) return primary;
    // A damaged primary header is what the backup at the disk's last sector is for.
    const std::uint64_t sectors = disk_size / sector_size;
    // The backup header lives in the last sector. A disk of two sectors or fewer has no room for
    // it apart from the MBR and primary.
    if (sectors > 2) {
        auto backup = ReadGptAt(r, sectors - 1);
        if (backup) return backup;
    }
    // When both headers fail, the primary's error is the one reported.
    return primary;
}

Result<DiskLayout> ReadDiskLayout(std::span<const std::uint8_t> disk, std::uint32_t sector_size) {
    const DiskReader read = [disk](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
        // Written as a subtraction so that offset + size cannot overflow.
        if (offset > disk.size() || size > disk.size() - offset) return false;
        std::memcpy(out, disk.data() + offset, size);
        return true;
    };
    return ReadDiskLayout(read, disk.size(), sector_size);
}

// The record starts zeroed and only the fields of the entry's own style are written. A name
// shorter than the field is therefore zero-terminated; a longer one is cut to the field.
RawLayoutEntry EncodeLayoutEntry(const LayoutEntry& e) {
    RawLayoutEntry raw{};
    std::uint8_t* p = raw.data();
    Put32(p + pe::kPartitionStyle, e.Style);
    Put64(p + pe::kStartingOffset, static_cast<std::uint64_t>(e.StartOffset));
    Put64(p + pe::kPartitionLength, static_cast<std::uint64_t>(e.Length));
    Put32(p + pe::kPartitionNumber, e.PartitionNumber);
    p[pe::kRewritePartition] = e.RewritePartition ? 1 : 0;
    if (e.Style == kStyleMbr) {
        p[pe::kMbrPartitionType] = e.MbrType;
        p[pe::kMbrBootIndicator] = e.BootIndicator ? 1 : 0;
        p[pe::kMbrRecognizedPartition] = e.Recognized ? 1 : 0;
        Put32(p + pe::kMbrHiddenSectors, e.HiddenSectors);
    } else if (e.Style == kStyleGpt) {
        e.GptType.Store(p + pe::kGptPartitionType);
        e.GptId.Store(p + pe::kGptPartitionId);
        Put64(p + pe::kGptAttributes, e.GptAttributes);
        const std::size_t units = std::min(e.GptName.size(), pe::kGptNameUnits);
        for (std::size_t k = 0; k < units; ++k)
            Put16(p + pe::kGptName + 2 * k, static_cast<std::uint16_t>(e.GptName[k]));
    }
    return raw;
}

Result<LayoutEntry> DecodeLayoutEntry(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kLayoutEntrySize) return Result<LayoutEntry>::Fail("partition entry truncated");
    const std::uint8_t* p = bytes.data();
    LayoutEntry e;
    e.Style = Get32(p + pe::kPartitionStyle);
    // Only MBR and GPT entries decode; every other style value fails.
    if (e.Style != kStyleMbr && e.Style != kStyleGpt) return Result<LayoutEntry>::Fail("partition entry style unknown");
    e.StartOffset = static_cast<std::int64_t>(Get64(p + pe::kStartingOffset));
    e.Length = static_cast<std::int64_t>(Get64(p + pe::kPartitionLength));
    e.PartitionNumber = Get32(p + pe::kPartitionNumber);
    e.RewritePartition = p[pe::kRewritePartition] != 0;
    if (e.Style == kStyleMbr) {
        e.MbrType = p[pe::kMbrPartitionType];
        e.BootIndicator = p[pe::kMbrBootIndicator] != 0;
        e.Recognized = p[pe::kMbrRecognizedPartition] != 0;
        e.HiddenSectors = Get32(p + pe::kMbrHiddenSectors);
    } else {
        e.GptType = Guid::Load(p + pe::kGptPartitionType);
        e.GptId = Guid::Load(p + pe::kGptPartitionId);
        e.GptAttributes = Get64(p + pe::kGptAttributes);
        for (std::size_t k = 0; k < pe::kGptNameUnits; ++k) {
            const char16_t c = static_cast<char16_t>(Get16(p + pe::kGptName + 2 * k));
            if (c == 0) break;
            e.GptName.push_back(c);
        }
    }
    return Result<LayoutEntry>::Ok(std::move(e));
}

std::vector<std::uint8_t> EncodeDriveLayout(const DiskLayout& layout) {
    // Header plus one fixed-size record per entry, all zero-filled first, so fields of the other
    // style stay zero.
    std::vector<std::uint8_t> out(kLayoutHeaderSize + layout.Entries.size() * kLayoutEntrySize, 0);
    std::uint8_t* p = out.data();
    Put32(p + dl::kPartitionStyle, layout.Style);
    Put32(p + dl::kPartitionCount, static_cast<std::uint32_t>(layout.Entries.size()));
    if (layout.Style == kStyleMbr) {
        Put32(p + dl::kMbrSignature, layout.MbrSignature);
    } else if (layout.Style == kStyleGpt) {
        layout.GptDiskId.Store(p + dl::kGptDiskId);
        Put64(p + dl::kGptStartingUsableOffset, static_cast<std::uint64_t>(layout.UsableStart));
        Put64(p + dl::kGptUsableLength, static_cast<std::uint64_t>(layout.UsableLength));
        Put32(p + dl::kGptMaxPartitionCount, layout.MaxPartitionCount);
    }
    for (std::size_t i = 0; i < layout.Entries.size(); ++i) {
        const RawLayoutEntry raw = EncodeLayoutEntry(layout.Entries[i]);
        std::copy(raw.begin(), raw.end(), out.begin() + static_cast<std::ptrdiff_t>(kLayoutHeaderSize + i * kLayoutEntrySize));
    }
    return out;
}

Result<DiskLayout> DecodeDriveLayout(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kLayoutHeaderSize) return Result<DiskLayout>::Fail("drive layout truncated");
    const std::uint8_t* p = bytes.data();
    DiskLayout layout;
    layout.Style = Get32(p + dl::kPartitionStyle);
    const std::uint32_t count = Get32(p + dl::kPartitionCount);
    // Any style value up to kStyleRaw is accepted for the header; entries must still match it.
    if (layout.Style > kStyleRaw) return Result<DiskLayout>::Fail("drive layout style unknown");
    // The division bounds the count against the buffer without a multiplication that could
    // overflow.
    if (count > (bytes.size() - kLayoutHeaderSize) / kLayoutEntrySize)
        return Result<DiskLayout>::Fail("drive layout holds fewer entries than it counts");
    if (layout.Style == kStyleMbr) {
        layout.MbrSignature = Get32(p + dl::kMbrSignature);
    } else if (layout.Style == kStyleGpt) {
        layout.GptDiskId = Guid::Load(p + dl::kGptDiskId);
        layout.UsableStart = static_cast<std::int64_t>(Get64(p + dl::kGptStartingUsableOffset));
        layout.UsableLength = static_cast<std::int64_t>(Get64(p + dl::kGptUsableLength));
        layout.MaxPartitionCount = Get32(p + dl::kGptMaxPartitionCount);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        auto e = DecodeLayoutEntry(bytes.subspan(kLayoutHeaderSize + static_cast<std::size_t>(i) * kLayoutEntrySize,
                                                 kLayoutEntrySize));
        if (!e) {
            char what[64];
            std::snprintf(what, sizeof what, "entry %u: ", static_cast<unsigned>(i));
            return Result<DiskLayout>::Fail(what + e.error);
        }
        // One disk has one style; a buffer that mixes them was not written by
        // the system, and the numbering rules would not hold for it.
        if (e->Style != layout.Style) {
            char what[64];
            std::snprintf(what, sizeof what, "entry %u: style differs from the disk's", static_cast<unsigned>(i));
            return Result<DiskLayout>::Fail(what);
        }
        layout.Entries.push_back(std::move(*e));
    }
    return Result<DiskLayout>::Ok(std::move(layout));
}

Result<std::vector<DiskExtent>> DecodeVolumeExtents(std::span<const std::uint8_t> bytes) {
    using R = Result<std::vector<DiskExtent>>;
    // The buffer must at least reach the start of the extent records.
    if (bytes.size() < ve::kExtents) return R::Fail("volume extents truncated");
    const std::uint32_t count = Get32(bytes.data() + ve::kNumberOfDiskExtents);
    if (count > (bytes.size() - ve::kExtents) / ve::kExtentSize)
        return R::Fail("volume extents hold fewer records than they count");
    std::vector<DiskExtent> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = bytes.data() + ve::kExtents + static_cast<std::size_t>(i) * ve::kExtentSize;
        out.push_back(DiskExtent{static_cast<std::int32_t>(Get32(e + ve::kExtentDiskNumber)),
                                 static_cast<std::int64_t>(Get64(e + ve::kExtentStartingOffset)),
                                 static_cast<std::int64_t>(Get64(e + ve::kExtentLength))});
    }
    return R::Ok(std::move(out));
}

// Gives the buffer size needed for every extent that a partial answer counts, with room for at
// least one record. It returns 0 when the count cannot be read or the size is absurd.
std::size_t VolumeExtentsSizeFor(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < ve::kNumberOfDiskExtents + 4) return 0;
    const std::uint64_t count = Get32(bytes.data() + ve::kNumberOfDiskExtents);
    const std::uint64_t size = ve::kExtents + std::max<std::uint64_t>(count, 1) * ve::kExtentSize;
    // No volume spans anywhere near this many pieces: the count is garbage.
    constexpr std::uint64_t kMaxAnswer = 1u << 20;
    return size > kMaxAnswer ? 0 : static_cast<std::size_t>(size);
}

namespace {

bool IsType(const LayoutEntry& e, std::string_view type) {
    // The type text is parsed on each call; text that does not parse never matches.
    const auto g = Guid::Parse(type);
    return g && e.GptType == *g;
}

// Reserved and recovery partitions never get a letter, and the system leaves
// them out of the "\Device\HarddiskN\PartitionM" numbering we use for them.
bool SkipsNumber(const LayoutEntry& e) {
    return e.Style == kStyleGpt && (IsType(e, gpt_type::kMicrosoftReserved) || IsType(e, gpt_type::kWindowsRecovery));
}

// Partitions a user would not count when told "partition N" of a GPT disk.
bool SkipsOrdinal(const LayoutEntry& e) {
    if (e.Style != kStyleGpt) return false;
    for (std::string_view t : {gpt_type::kMicrosoftReserved, gpt_type::kAppleRaid, gpt_type::kAppleBoot,
                               gpt_type::kWindowsRecovery, gpt_type::kOemRecoveryA, gpt_type::kOemRecoveryB,
                               gpt_type::kAppleApfs})
        if (IsType(e, t)) return true;
    return false;
}

}  // namespace

// True when any entry has MBR type 0x42 or either of the two GPT types tested; a single such entry
// is enough.
bool IsDynamicDisk(const DiskLayout& layout) {
    for (const LayoutEntry& e : layout.Entries) {
        if (e.Style == kStyleMbr && e.MbrType == 0x42) return true;
        if (e.Style == kStyleGpt && (IsType(e, gpt_type::kLdmMetadata) || IsType(e, gpt_type::kLdmData))) return true;
    }
    return false;
}

std::vector<TPartitionInfo> BuildPartitionRecords(std::int32_t disk_number, const DiskLayout& layout) {
    std::vector<LayoutEntry> entries = layout.Entries;
    // The system reports the container and every link of the logical-drive
    // chain as entries; none of them is a partition anyone can use.
    for (LayoutEntry& e : entries)
        if (e.Style == kStyleMbr && IsContainerType(e.MbrType)) e.StartOffset = e.Length = 0;
    // The stable sort puts partitions in disk order, and entries at the same offset keep their
    // table order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LayoutEntry& a, const LayoutEntry& b) { return a.StartOffset < b.StartOffset; });

    std::vector<TPartitionInfo> out;
    std::int32_t skipped_numbers = 0, ordinal = 0;
    for (const LayoutEntry& e : entries) {
        if (e.Length <= 0) continue;
        TPartitionInfo p;
        const auto i = static_cast<std::int32_t>(out.size());
        p.DiskNumber = disk_number;
        p.PartitionIndex = i;
        if (SkipsNumber(e)) {
            ++skipped_numbers;
        } else {
            // Example: GPT [EFI, MSR, data] at indexes 0, 1, 2 gives EFI number 1 and data 2 - 1 +
            // 1 = 2. MSR gets no number and no letter eligibility.
            p.PartitionNumber = i - skipped_numbers + 1;
            p.LetterEligible = true;
        }
        // On MBR the ordinal is the position plus one. On GPT it counts only the entries
        // SkipsOrdinal keeps, so in the example above EFI is 1 and data is 2.
        if (e.Style == kStyleMbr) p.Ordinal = i + 1;
        else if (!SkipsOrdinal(e)) p.Ordinal = ++ordinal;
        p.StartOffset = e.StartOffset;
        p.Length = e.Length;
        p.PartitionStyle = p.StyleOverride = e.Style;
        if (e.Style == kStyleMbr) {
            p.IsActive = e.BootIndicator;
            p.MbrType = e.MbrType;
        } else {
            // On GPT "active" means the EFI system partition type.
            p.IsActive = IsType(e, gpt_type::kEfiSystem);
        }
        // Keeps the entry in the system's record form, re-encoded from the parsed entry.
        p.RawLayout = EncodeLayoutEntry(e);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace kv
