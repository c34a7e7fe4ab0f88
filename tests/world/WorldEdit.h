#pragma once
// Changing a world disk the way a partitioning tool does, for the stand-ins
// of such tools: read its partition entries, write a changed table back into
// its image, format one of its partitions. The world's state follows as
// Windows would show it afterwards: kept partitions keep their volume, letter,
// files and file system; removed ones lose them; new ones arrive raw with a
// new volume and, where the mount manager would give one, a letter. The
// system disk's table is never written. Windows only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "world/DiskWorld.h"

namespace kv::world {

// GPT attribute bits a tool sets to keep a partition out of sight.
inline constexpr std::uint64_t kGptHidden = 1ull << 62;
inline constexpr std::uint64_t kGptNoDriveLetter = 1ull << 63;

struct TableEntry {
    std::int64_t start = 0, length = 0;    // bytes
    std::uint8_t mbr_type = 0x07;          // MBR
    std::string gpt_type;                  // GPT: "{...}", empty = basic data
    std::u16string gpt_name;               // GPT
    std::uint64_t gpt_attributes = 0;      // GPT
    bool active = false;                   // MBR boot indicator
    bool logical = false;                  // MBR logical drive
    // The index (PartitionIndex, start order) of the existing partition this
    // entry continues: same start, volume, content, letter, file system; its
    // length may change. -1 = a new partition.
    int keep = -1;
};

struct TableState {
    TableStyle style = TableStyle::Mbr;    // None: no table (read only)
    std::vector<TableEntry> entries;       // MBR: primaries in slot order, then the logical drives; GPT: array order
    std::vector<std::uint8_t> boot_code;   // MBR bytes 0..439 (also of GPT's protective MBR); empty = keep the image's
    std::uint32_t signature = 0;           // MBR bytes 440..443
};

// The disk's table as the system reads it from the image; each entry's
// `keep` names the world's partition at its start.
Result<TableState> ReadEntries(const World& world, int disk);

// Writes the table into the image, partitions at exactly the given places,
// and brings the world's state in step, all under the world's lock. Nothing
// is written for a table no tool could write (see WriteTable), an unknown
// or moved kept partition, a disk that is not present, or the system disk.
Status WriteEntries(const World& world, int disk, const TableState& table);

// The file system names FORMAT knows, spelt as it spells them ("fat32" ->
// "FAT32"); "" for any other.
std::string FileSystemName(const std::string& given);

// A quick format of partition `index` of `disk`, lettered or not: file
// system `fs` ("FAT32", "NTFS", "exFAT", "FAT", any case), a new serial, an
// empty content folder, the file system's boot sector at its start; the
// label becomes `label`, or stays as it was without one.
Status FormatPartition(const World& world, int disk, int index, const std::string& fs,
                       const std::optional<std::string>& label);

// Writes boot code at `offset` of the disk without touching any table: the
// MBR's bytes 0..439, or the code area of a partition's boot sector. Refused
// where it would reach the MBR's signature or slots, and on the system disk.
Status SetBootCode(const World& world, int disk, std::int64_t offset, const std::vector<std::uint8_t>& bytes);

// Removes what is inside `folder`, keeping the folder (it may be a drive root).
void EmptyFolder(const std::wstring& folder);

}  // namespace kv::world
