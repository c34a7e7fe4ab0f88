#pragma once
// Partition layouts from bytes, Windows-free so the parsers are fuzzed and the
// numbering rules are tested on disks built in memory:
//  - the sectors of a disk (MBR with its chain of extended boot records, or a
//    GPT behind its protective MBR) become the entry list the system's
//    extended drive-layout query reports for that disk;
//  - that query's buffer is encoded and decoded byte for byte (the encoder
//    lets the parsers' tests and fuzzers check a round trip);
//  - the entries become `TPartitionInfo` records with index, number and ordinal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "disks/RecordLayouts.h"

namespace kv {

// A GUID in its in-memory field form; on disk and in layout buffers the first
// three fields are little-endian, the last eight bytes as they are.
struct Guid {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::array<std::uint8_t, 8> Data4{};

    bool operator==(const Guid&) const = default;
    bool IsNull() const { return *this == Guid{}; }
    // "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}", upper case.
    std::string ToString() const;
    // With or without braces, either case; nothing else around it.
    static std::optional<Guid> Parse(std::string_view text);
    static Guid Load(const std::uint8_t* p);
    void Store(std::uint8_t* p) const;
};

// GPT partition types the numbering rules and the dynamic-disk test know.
namespace gpt_type {
inline constexpr std::string_view kEfiSystem = "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}";
inline constexpr std::string_view kMicrosoftReserved = "{E3C9E316-0B5C-4DB8-817D-F92DF00215AE}";
inline constexpr std::string_view kBasicData = "{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}";
inline constexpr std::string_view kWindowsRecovery = "{DE94BBA4-06D1-4D40-A16A-BFD50179D6AC}";
inline constexpr std::string_view kLdmMetadata = "{5808C8AA-7E8F-42E0-85D2-E1E90434CFB3}";
inline constexpr std::string_view kLdmData = "{AF9B60A0-1431-4F62-BC68-3311714A69AD}";
inline constexpr std::string_view kAppleRaid = "{53746F72-6167-11AA-AA11-00306543ECAC}";
inline constexpr std::string_view kAppleBoot = "{426F6F74-0000-11AA-AA11-00306543ECAC}";
inline constexpr std::string_view kAppleApfs = "{7C3457EF-0000-11AA-AA11-00306543ECAC}";
inline constexpr std::string_view kOemRecoveryA = "{F4019732-066E-4E12-8273-346C5641494F}";
inline constexpr std::string_view kOemRecoveryB = "{BFBFAFE7-A34F-448A-9A5B-6213EB736C22}";
}  // namespace gpt_type

inline constexpr std::uint32_t kStyleMbr = 0;
inline constexpr std::uint32_t kStyleGpt = 1;
inline constexpr std::uint32_t kStyleRaw = 2;

// Sizes of the system's layout records: the header of the extended drive
// layout (style, count, 40-byte style union) and one partition entry.
inline constexpr std::size_t kLayoutHeaderSize = rec::drive_layout::kPartitionEntry;
inline constexpr std::size_t kLayoutEntrySize = rec::partition_entry::kRecordSize;
using RawLayoutEntry = std::array<std::uint8_t, kLayoutEntrySize>;

// One partition entry as the extended drive-layout query reports it.
struct LayoutEntry {
    std::uint32_t Style = kStyleMbr;
    std::int64_t StartOffset = 0;
    std::int64_t Length = 0;
    std::uint32_t PartitionNumber = 0;
    bool RewritePartition = false;
    // MBR
    std::uint8_t MbrType = 0;
    bool BootIndicator = false;
    bool Recognized = false;
    std::uint32_t HiddenSectors = 0;
    // GPT
    Guid GptType;
    Guid GptId;
    std::uint64_t GptAttributes = 0;
    std::u16string GptName;  // at most 36 units; kept as UTF-16 so bytes survive a round trip

    bool operator==(const LayoutEntry&) const = default;
};

struct DiskLayout {
    std::uint32_t Style = kStyleRaw;
    std::uint32_t MbrSignature = 0;
    Guid GptDiskId;
    std::int64_t UsableStart = 0;
    std::int64_t UsableLength = 0;
    std::uint32_t MaxPartitionCount = 0;
    std::vector<LayoutEntry> Entries;

    bool operator==(const DiskLayout&) const = default;
};

// Reads `size` bytes at byte `offset` of the disk into `out`; false when the
// range is not readable (past the end, I/O error).
using DiskReader = std::function<bool(std::uint64_t offset, std::size_t size, std::uint8_t* out)>;

// The layout of a disk from its sectors. A disk without a boot-record
// signature is RAW with no entries. MBR entries come in groups of four, like
// the system reports them: the four primary slots, then the four slots of
// each extended boot record along the chain (the link to the next record is a
// container entry). `disk_size` (bytes) locates the backup GPT header; 0 when
// unknown. Errors name the sector they are about.
Result<DiskLayout> ReadDiskLayout(const DiskReader& read, std::uint64_t disk_size, std::uint32_t sector_size = 512);
Result<DiskLayout> ReadDiskLayout(std::span<const std::uint8_t> disk, std::uint32_t sector_size = 512);

// The extended drive-layout buffer: header plus 144 bytes per entry.
std::vector<std::uint8_t> EncodeDriveLayout(const DiskLayout& layout);
RawLayoutEntry EncodeLayoutEntry(const LayoutEntry& entry);
Result<DiskLayout> DecodeDriveLayout(std::span<const std::uint8_t> bytes);
Result<LayoutEntry> DecodeLayoutEntry(std::span<const std::uint8_t> bytes);

// One piece of a volume on a physical disk (the system's DISK_EXTENT).
struct DiskExtent {
    std::int32_t DiskNumber = 0;
    std::int64_t StartOffset = 0;
    std::int64_t Length = 0;
    bool operator==(const DiskExtent&) const = default;
};

// The volume-extents query's answer: a count, then one record per piece of
// the volume (a spanned or striped volume has several, possibly on several
// disks). An error when the bytes hold fewer records than the count says.
Result<std::vector<DiskExtent>> DecodeVolumeExtents(std::span<const std::uint8_t> bytes);
// The size of the answer the count in a too-small buffer asks for (the query
// fills in the count before it reports that more room is needed); 0 when
// even the count is missing.
std::size_t VolumeExtentsSizeFor(std::span<const std::uint8_t> bytes);

// MBR types 5 and 15 hold logical drives; they are never partitions of their own.
bool IsContainerType(std::uint8_t mbr_type);
// LDM entries (GPT) or type 0x42 (MBR): the disk's volumes are not its partitions.
bool IsDynamicDisk(const DiskLayout& layout);

// One partition of a physical disk.
struct TPartitionInfo {
    std::int32_t DiskNumber = 0;
    std::int32_t PartitionIndex = 0;   // 0-based in start-offset order
    // 1-based in start order, GPT reserved and recovery partitions not
    // counted (0 for them). Not the system's number: device paths take
    // LayoutPartitionNumber.
    std::int32_t PartitionNumber = 0;
    std::int32_t Ordinal = 0;          // 1-based count of ordinary partitions; 0 for the special GPT types
    std::string DrivePath;             // "X:" or empty
    std::string VolumeLabel;
    std::string VolumeDevice;          // "\Device\HarddiskVolumeN" or empty
    std::uint32_t VolumeSerial = 0;
    std::int64_t StartOffset = 0;
    std::int64_t Length = 0;
    bool LetterEligible = false;
    bool TempLetter = false;
    std::string TempTarget;            // the exact target this program defined DrivePath with, while TempLetter
    std::int64_t UsedBytes = 0;
    std::int64_t FreeBytes = 0;
    std::int64_t TotalBytes = 0;
    bool IsActive = false;  // MBR boot indicator; GPT: EFI system partition
    std::uint32_t StyleOverride = kStyleMbr;
    std::uint32_t PartitionStyle = kStyleMbr;
    std::uint8_t MbrType = 0;
    std::string FileSystem;
    RawLayoutEntry RawLayout{};
};

// The number the system gave the partition in its layout entry, which is
// what "\Device\HarddiskN\PartitionM" names: on a GPT disk the reserved and
// recovery partitions are counted, on an MBR disk the table's order counts,
// not the start order. 0 when the system gave none.
std::uint32_t LayoutPartitionNumber(const TPartitionInfo& partition);

// The records of one disk from its layout entries (not for a dynamic disk):
// containers and empty slots dropped, the rest in start order with index,
// number, ordinal, style, type and the raw entry. Volume facts stay empty.
std::vector<TPartitionInfo> BuildPartitionRecords(std::int32_t disk_number, const DiskLayout& layout);

}  // namespace kv
