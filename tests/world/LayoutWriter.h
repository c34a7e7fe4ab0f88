#pragma once
// Partition tables written as the system's own tools would lay them out, for
// the disk images of the test world. Windows-free: the result is the handful
// of sectors that are not zero, so a disk of any size costs a few kilobytes
// until it is written into a sparse image file.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/Result.h"

namespace kv::world {

// None: no partition table at all; the one planned partition is the whole
// disk, its file system starting at sector 0 (how some sticks come).
enum class TableStyle { Mbr, Gpt, None };

struct PartitionPlan {
    std::uint8_t mbr_type = 0x07;  // MBR only
    std::string gpt_type;          // GPT only: "{...}" type GUID text; empty = basic data
    std::u16string gpt_name;       // GPT only
    std::int64_t size = 0;         // bytes, rounded up to 1 MiB; 0 = the rest of the disk
    bool logical = false;          // MBR: a logical drive inside the one extended container
    bool active = false;           // MBR boot indicator
};

// Where a planned partition ended up (same order as the plans).
struct PlacedPartition {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

struct WrittenLayout {
    std::map<std::uint64_t, std::vector<std::uint8_t>> sectors;  // byte offset -> one sector
    std::vector<PlacedPartition> placed;
};

// Partitions start on 1 MiB boundaries, in plan order. MBR: primaries take
// slots 0..3 in order, and all logical drives share one extended container
// (type 0x0F) placed in the slot after the primaries that come before the
// first logical plan, with a chain of extended boot records 1 MiB before each
// drive. GPT: protective MBR, header at LBA 1, 128 entries from LBA 2, the
// backup entries and header at the end of the disk. Errors for plans that do
// not fit or are not possible (five primaries, a logical drive on GPT).
Result<WrittenLayout> WriteLayout(TableStyle style, std::int64_t disk_size, std::uint32_t disk_signature,
                                  const std::vector<PartitionPlan>& plans, std::uint32_t sector_size = 512);

// A partition at a place of its own, as a partitioning tool leaves it.
struct PlacedPlan {
    PartitionPlan plan;            // its size is not used
    std::int64_t start = 0;        // bytes, on a sector boundary
    std::int64_t length = 0;       // bytes, whole sectors
    std::string gpt_id;            // GPT: the partition's own "{...}" GUID; empty = made from the signature and its slot
    std::uint64_t gpt_attributes = 0;
};

// The sectors of a partition table that holds exactly the given partitions
// at exactly their places, nothing re-aligned. MBR: primaries in slots 0..3
// in the given order, the logical drives in one extended container (type
// 0x0F) in the slot after the primaries given before the first logical
// drive, each drive's extended boot record 1 MiB before it or, when the
// drive before it ends nearer, right after that one. GPT: as WriteLayout,
// `disk_id` ("{...}", empty = made from the signature) naming the disk.
// Sector 0 carries zeros where the boot code goes. Errors for what no tool
// may write: overlaps, partitions outside the disk's usable area, more than
// four primary slots, logical drives not next to each other or without room
// for their boot record, logical drives on GPT, container or empty MBR types.
Result<std::map<std::uint64_t, std::vector<std::uint8_t>>> WriteTable(TableStyle style, std::int64_t disk_size,
                                                                      std::uint32_t disk_signature,
                                                                      const std::vector<PlacedPlan>& parts,
                                                                      std::uint32_t sector_size = 512,
                                                                      const std::string& disk_id = "");

// The first sector of a freshly formatted volume of `file_system` ("NTFS",
// "FAT32", "exFAT"), laid out as the formats define it: jump instruction,
// OEM name, the BIOS parameter block with the sector size, the volume's
// place and length in sectors, its serial (and, for FAT32, its label), and
// the boot signature. Formatting in the world writes it at the partition's
// start; the system recognises a disk without a table by it.
std::vector<std::uint8_t> BootSector(const std::string& file_system, std::uint32_t serial, std::int64_t start,
                                     std::int64_t length, std::uint32_t sector_size, const std::string& label = "");

}  // namespace kv::world
