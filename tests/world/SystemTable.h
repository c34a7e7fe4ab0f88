#pragma once
// How the system reads the partition table of a disk, for the world's model
// of the drive-layout query: which entries it reports, in which order, and
// the partition numbers it gives them. Written from the system's documented
// behaviour and apart from the program's own parsers (src/disks), so that
// the one checks the other. Windows-free.
//
// What the system does, and so what this reads:
//  - MBR: the four slots of the boot record, empty ones included, then the
//    four slots of each extended boot record along the chain. A container
//    slot (type 5 or 15) is reported with the range it spans; a logical
//    drive with its start relative to its own boot record.
//  - Numbers go to every used, non-container entry in that reporting order,
//    from 1: the primaries in slot order first, whatever their start, then
//    the logical drives.
//  - GPT: the used entries of the array, in array order, numbered from 1;
//    reserved and recovery partitions count like any other. A damaged
//    primary header is replaced by the backup at the disk's end.
//  - No partition table, but a boot sector at sector 0 (a "super floppy",
//    as some sticks come formatted): one MBR-style entry that spans the whole
//    disk, number 1.
//  - Anything else: a raw disk, no entries.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::world {

using GuidBytes = std::array<std::uint8_t, 16>;  // as stored on the disk

// {E3C9E316-0B5C-4DB8-817D-F92DF00215AE}: the reserved partition, which the
// system counts as a partition and never mounts as a volume.
inline constexpr GuidBytes kReservedType = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                            0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};

struct SystemEntry {
    bool gpt = false;
    std::int64_t start = 0;   // bytes
    std::int64_t length = 0;  // bytes
    std::uint32_t number = 0;  // 0 for empty slots and containers
    // MBR
    std::uint8_t type = 0;
    bool boot = false;
    std::uint32_t hidden_sectors = 0;  // the slot's relative start
    // GPT
    GuidBytes type_guid{};
    GuidBytes id{};
    std::uint64_t attributes = 0;
    std::u16string name;

    bool Container() const { return !gpt && (type == 0x05 || type == 0x0F); }
    // A partition of its own: used, not a container, not empty.
    bool Partition() const { return (gpt || (type != 0 && !Container())) && length > 0; }
};

enum class TableKind { Raw, Mbr, Gpt, SuperFloppy };

struct SystemTable {
    TableKind kind = TableKind::Raw;
    std::uint32_t signature = 0;  // MBR disk signature
    GuidBytes disk_id{};          // GPT
    std::int64_t usable_start = 0;
    std::int64_t usable_length = 0;
    std::uint32_t max_entries = 0;
    std::vector<SystemEntry> entries;  // in the order the system reports them
};

// Reads `size` bytes at `offset` of the disk; false past its end.
using ImageReader = std::function<bool(std::uint64_t offset, std::size_t size, std::uint8_t* out)>;

SystemTable ReadSystemTable(const ImageReader& read, std::int64_t disk_size, std::uint32_t sector_size);

// The file system a boot sector declares ("NTFS", "FAT32", "exFAT", "FAT"),
// or "" when the sector is no boot sector (no jump instruction, no
// signature, no file-system name where the formats keep it).
std::string BootSectorFileSystem(const std::uint8_t* sector, std::size_t size);

}  // namespace kv::world
