#pragma once
// Byte offsets of every record the disk code reads at fixed positions: the
// system's answers to the storage and disk queries, its device-change
// broadcasts, and the GPT header and entry on the disk itself. Windows-free,
// so the parsers that use them are built natively and fuzzed; the system's
// records are pinned to these numbers by RecordLayouts_win.cpp, which checks
// them against the Windows headers on every Windows build (32 and 64 bit),
// and the GPT records by the mirrors below. All fields are little-endian.
#include <cstddef>
#include <cstdint>

namespace kv::rec {

// STORAGE_DEVICE_DESCRIPTOR: the property query's answer. Its strings are
// zero-terminated bytes at the offsets it names (0: no such string),
// anywhere behind the fixed part.
namespace descriptor {
inline constexpr std::size_t kVersion = 0;
inline constexpr std::size_t kSize = 4;  // bytes of the whole answer, strings included
inline constexpr std::size_t kDeviceType = 8;
inline constexpr std::size_t kRemovableMedia = 10;
inline constexpr std::size_t kVendorIdOffset = 12;
inline constexpr std::size_t kProductIdOffset = 16;
inline constexpr std::size_t kProductRevisionOffset = 20;
inline constexpr std::size_t kSerialNumberOffset = 24;
inline constexpr std::size_t kBusType = 28;
inline constexpr std::size_t kRawPropertiesLength = 32;
inline constexpr std::size_t kRawDeviceProperties = 36;
inline constexpr std::size_t kRecordSize = 40;  // the fixed part with its padding
}  // namespace descriptor

// DRIVE_LAYOUT_INFORMATION_EX: style, count, a union of the MBR and GPT
// facts, then the partition entries.
namespace drive_layout {
inline constexpr std::size_t kPartitionStyle = 0;
inline constexpr std::size_t kPartitionCount = 4;
inline constexpr std::size_t kMbrSignature = 8;
inline constexpr std::size_t kGptDiskId = 8;
inline constexpr std::size_t kGptStartingUsableOffset = 24;
inline constexpr std::size_t kGptUsableLength = 32;
inline constexpr std::size_t kGptMaxPartitionCount = 40;
inline constexpr std::size_t kPartitionEntry = 48;  // the first entry, and so the header's size
}  // namespace drive_layout

// PARTITION_INFORMATION_EX: one entry of the layout, and the answer of the
// partition query of a volume. MBR and GPT facts share the union at 32.
namespace partition_entry {
inline constexpr std::size_t kPartitionStyle = 0;
inline constexpr std::size_t kStartingOffset = 8;
inline constexpr std::size_t kPartitionLength = 16;
inline constexpr std::size_t kPartitionNumber = 24;
inline constexpr std::size_t kRewritePartition = 28;
inline constexpr std::size_t kMbrPartitionType = 32;
inline constexpr std::size_t kMbrBootIndicator = 33;
inline constexpr std::size_t kMbrRecognizedPartition = 34;
inline constexpr std::size_t kMbrHiddenSectors = 36;
inline constexpr std::size_t kGptPartitionType = 32;
inline constexpr std::size_t kGptPartitionId = 48;
inline constexpr std::size_t kGptAttributes = 64;
inline constexpr std::size_t kGptName = 72;
inline constexpr std::size_t kGptNameUnits = 36;  // UTF-16 units, zero-padded, not always terminated
inline constexpr std::size_t kRecordSize = 144;
}  // namespace partition_entry

// VOLUME_DISK_EXTENTS: a count, then DISK_EXTENT records, 8-byte aligned.
namespace volume_extents {
inline constexpr std::size_t kNumberOfDiskExtents = 0;
inline constexpr std::size_t kExtents = 8;
inline constexpr std::size_t kRecordSize = 32;  // the count and one extent: the smallest answer
inline constexpr std::size_t kExtentDiskNumber = 0;
inline constexpr std::size_t kExtentStartingOffset = 8;
inline constexpr std::size_t kExtentLength = 16;
inline constexpr std::size_t kExtentSize = 24;
}  // namespace volume_extents

// The device-change broadcast records: DEV_BROADCAST_HDR, and behind it the
// volume (DEV_BROADCAST_VOLUME) or device-interface
// (DEV_BROADCAST_DEVICEINTERFACE_W) part.
namespace broadcast {
inline constexpr std::size_t kSize = 0;
inline constexpr std::size_t kDeviceType = 4;
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kVolumeUnitMask = 12;
inline constexpr std::size_t kVolumeFlags = 16;             // 16 bits
inline constexpr std::size_t kVolumeRecordSize = 20;        // with the padding after the flags
inline constexpr std::size_t kInterfaceClassGuid = 12;
inline constexpr std::size_t kInterfaceName = 28;           // UTF-16, zero-terminated
inline constexpr std::size_t kInterfaceRecordSize = 32;     // with one name unit and padding
inline constexpr std::uint32_t kTypeVolume = 2;             // DBT_DEVTYP_VOLUME
inline constexpr std::uint32_t kTypeDeviceInterface = 5;    // DBT_DEVTYP_DEVICEINTERFACE
inline constexpr std::uint16_t kVolumeFlagMedia = 0x0001;   // DBTF_MEDIA
}  // namespace broadcast

// The GPT header at LBA 1 (and its backup at the last LBA) and one entry of
// its partition array, field for field as UEFI defines them. These mirrors
// are never laid over disk bytes (the fields are read with le::Get*); they
// exist so the offsets below follow from the field list and a wrong number
// in either stops the build.
struct GptHeaderRecord {
    char Signature[8];  // "EFI PART"
    std::uint32_t Revision;
    std::uint32_t HeaderSize;
    std::uint32_t HeaderCrc32;  // over HeaderSize bytes, with this field zero
    std::uint32_t Reserved;
    std::uint64_t MyLba;
    std::uint64_t AlternateLba;
    std::uint64_t FirstUsableLba;
    std::uint64_t LastUsableLba;
    std::uint8_t DiskGuid[16];
    std::uint64_t PartitionEntryLba;
    std::uint32_t NumberOfPartitionEntries;
    std::uint32_t SizeOfPartitionEntry;
    std::uint32_t PartitionEntryArrayCrc32;
};

struct GptEntryRecord {
    std::uint8_t PartitionTypeGuid[16];
    std::uint8_t UniquePartitionGuid[16];
    std::uint64_t StartingLba;
    std::uint64_t EndingLba;  // inclusive
    std::uint64_t Attributes;
    char16_t PartitionName[36];
};

namespace gpt_header {
inline constexpr std::size_t kSignature = offsetof(GptHeaderRecord, Signature);
inline constexpr std::size_t kRevision = offsetof(GptHeaderRecord, Revision);
inline constexpr std::size_t kHeaderSize = offsetof(GptHeaderRecord, HeaderSize);
inline constexpr std::size_t kHeaderCrc32 = offsetof(GptHeaderRecord, HeaderCrc32);
inline constexpr std::size_t kMyLba = offsetof(GptHeaderRecord, MyLba);
inline constexpr std::size_t kAlternateLba = offsetof(GptHeaderRecord, AlternateLba);
inline constexpr std::size_t kFirstUsableLba = offsetof(GptHeaderRecord, FirstUsableLba);
inline constexpr std::size_t kLastUsableLba = offsetof(GptHeaderRecord, LastUsableLba);
inline constexpr std::size_t kDiskGuid = offsetof(GptHeaderRecord, DiskGuid);
inline constexpr std::size_t kPartitionEntryLba = offsetof(GptHeaderRecord, PartitionEntryLba);
inline constexpr std::size_t kNumberOfPartitionEntries = offsetof(GptHeaderRecord, NumberOfPartitionEntries);
inline constexpr std::size_t kSizeOfPartitionEntry = offsetof(GptHeaderRecord, SizeOfPartitionEntry);
inline constexpr std::size_t kPartitionEntryArrayCrc32 = offsetof(GptHeaderRecord, PartitionEntryArrayCrc32);
// The bytes the header checksum covers in revision 1.0 (the record has tail
// padding in memory; on disk the sector's rest is reserved and zero).
inline constexpr std::size_t kRecordSize = kPartitionEntryArrayCrc32 + sizeof(std::uint32_t);
}  // namespace gpt_header

namespace gpt_entry {
inline constexpr std::size_t kPartitionTypeGuid = offsetof(GptEntryRecord, PartitionTypeGuid);
inline constexpr std::size_t kUniquePartitionGuid = offsetof(GptEntryRecord, UniquePartitionGuid);
inline constexpr std::size_t kStartingLba = offsetof(GptEntryRecord, StartingLba);
inline constexpr std::size_t kEndingLba = offsetof(GptEntryRecord, EndingLba);
inline constexpr std::size_t kAttributes = offsetof(GptEntryRecord, Attributes);
inline constexpr std::size_t kPartitionName = offsetof(GptEntryRecord, PartitionName);
inline constexpr std::size_t kNameUnits = sizeof(GptEntryRecord::PartitionName) / sizeof(char16_t);
inline constexpr std::size_t kRecordSize = sizeof(GptEntryRecord);  // the smallest entry size a header may give
}  // namespace gpt_entry

// The documented positions: header (92 bytes) and entry (128 bytes).
static_assert(gpt_header::kSignature == 0 && gpt_header::kRevision == 8 && gpt_header::kHeaderSize == 12 &&
              gpt_header::kHeaderCrc32 == 16 && gpt_header::kMyLba == 24 && gpt_header::kAlternateLba == 32 &&
              gpt_header::kFirstUsableLba == 40 && gpt_header::kLastUsableLba == 48 && gpt_header::kDiskGuid == 56 &&
              gpt_header::kPartitionEntryLba == 72 && gpt_header::kNumberOfPartitionEntries == 80 &&
              gpt_header::kSizeOfPartitionEntry == 84 && gpt_header::kPartitionEntryArrayCrc32 == 88 &&
              gpt_header::kRecordSize == 92);
static_assert(gpt_entry::kPartitionTypeGuid == 0 && gpt_entry::kUniquePartitionGuid == 16 &&
              gpt_entry::kStartingLba == 32 && gpt_entry::kEndingLba == 40 && gpt_entry::kAttributes == 48 &&
              gpt_entry::kPartitionName == 56 && gpt_entry::kNameUnits == 36 && gpt_entry::kRecordSize == 128);

// The extended drive-layout records carry the GPT entry's facts in the same
// order: type, id, attributes, name.
static_assert(partition_entry::kGptPartitionId - partition_entry::kGptPartitionType ==
                  gpt_entry::kUniquePartitionGuid - gpt_entry::kPartitionTypeGuid &&
              partition_entry::kGptNameUnits == gpt_entry::kNameUnits &&
              partition_entry::kGptName + 2 * partition_entry::kGptNameUnits == partition_entry::kRecordSize);

}  // namespace kv::rec
