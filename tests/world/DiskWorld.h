#pragma once
// The disk-image world: physical disks, partitions, volumes and drive letters
// of a test, kept in a folder that every process of the test shares (the test
// executable, the program's seam backend, the stand-in tools). Windows only.
//
// Layout of a world folder (named by KELVARIN_DISK_WORLD, which the test sets
// in its own environment so every child inherits it):
//   world.json       disks and partitions (rewritten whole: temp + rename)
//   faults.json      failure injection per operation name
//   calls.log        one JSON object per line: tool, folder, cmdline, exit
//   disk<N>.img      sparse image holding a real MBR or GPT partition table
//   parts/<N>-<i>/   the files of partition i of disk N while it has no letter
// A partition "has letter X" exactly when its content folder lives at the
// prefix's dosdevices/x: entry: Wine's own letter definitions are unusable by
// file functions, a folder moved there is a working drive. Every change is
// made under one named mutex per world, so processes never see half a state.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "world/LayoutWriter.h"

namespace kv::world {

inline constexpr char kWorldEnvironment[] = "KELVARIN_DISK_WORLD";

// --- Descriptions a test gives ---

struct PartitionDescription {
    std::uint8_t mbr_type = 0x07;
    std::string gpt_type;          // "{...}"; empty = basic data
    std::u16string gpt_name;
    std::int64_t size = 0;         // bytes; 0 = rest of the disk
    bool logical = false;          // MBR logical drive inside the extended container
    bool active = false;
    std::string fs;                // "FAT32", "NTFS", "exFAT" or "" (raw)
    std::string label;
    std::string letter;            // "K" or "" for none
    std::uint32_t serial = 0;      // 0 = made up
    bool dirty = false;            // the disk check finds problems on it
};

struct DiskDescription {
    int number = -1;               // -1 = the next free number
    TableStyle style = TableStyle::Mbr;
    std::int64_t size = 16ll << 30;
    std::uint32_t bytes_per_sector = 512;
    bool removable = true;
    std::uint32_t bus = 7;         // 7 USB, 11 SATA
    std::string vendor = "Kingston";
    std::string product = "DataTraveler 3.0";
    std::string revision = "PMAP";
    std::string serial = "0019E06B07ABF";
    std::string parent_id;         // empty = made from vendor and serial
    bool busy = false;
    bool present = true;
    std::uint32_t signature = 0;   // MBR signature / GPT id seed; 0 = made up
    std::vector<PartitionDescription> partitions;
};

// --- The state every process reads ---

struct PartitionState {
    int index = 0;                 // 0-based in start order (PartitionIndex)
    int number = 0;                // "\Device\Harddisk%d\Partition%d" number; 0 for none
    int volume = 0;                // N of "\Device\HarddiskVolumeN"
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::string fs;
    std::string label;
    std::uint32_t serial = 0;
    std::string letter;            // "K" or ""
    std::string letter_target;     // the target the letter was defined with (exact-match removal)
    std::string folder;            // content folder name under parts/ ("3-0")
    bool dirty = false;
    bool system = false;           // stands for the prefix's real C: drive
};

struct DiskState {
    int number = 0;
    bool present = true;
    bool removable = true;
    std::uint32_t bus = 7;
    std::string vendor, product, revision, serial, parent_id;
    bool busy = false;
    std::int64_t size = 0;
    std::uint32_t bytes_per_sector = 512;
    std::string image;             // file name in the world folder
    std::vector<PartitionState> partitions;
};

struct WorldState {
    std::vector<DiskState> disks;
    int next_volume = 1;
    std::vector<std::pair<std::string, int>> counters;  // calls per operation name

    DiskState* Disk(int number);
    const DiskState* Disk(int number) const;
    // The partition lettered "K" (any case; "K:", "K:\" accepted), with its disk.
    std::pair<DiskState*, PartitionState*> ByLetter(std::string_view drive);
    // The partition "\Device\HarddiskVolumeN" / "\Device\Harddisk%d\Partition%d" names.
    std::pair<DiskState*, PartitionState*> ByTarget(std::string_view target);
    int HighestVolume() const;
};

// --- Failure injection ---

struct Fault {
    std::string op;                // "format", "chkdsk", "fmifs.chkdsk", "descriptor", "layout", "define-letter", ...
    int nth = 0;                   // fail on this call of the operation (1-based); 0 = every call
    std::string output;            // printed (tools) / the error text (backend)
    std::uint32_t exit_code = 1;
    bool hang = false;             // sleep until killed
    bool unplug = false;           // the disk the operation works on is no longer present
};

struct CallRecord {
    std::string tool;
    std::string folder;
    std::string cmdline;
    std::uint32_t exit_code = 0;
};

// A handle on a world folder; cheap, usable from any process.
class World {
public:
    explicit World(std::string folder);
    // The world named by KELVARIN_DISK_WORLD, or none.
    static std::optional<World> FromEnvironment();

    const std::string& Folder() const { return folder_; }
    std::string ImagePath(const DiskState& disk) const;
    // Where the partition's files are now: "K:\" with a letter, the real
    // "C:\" for the system partition, else <world>\parts\<folder>\.
    std::string ContentPath(const PartitionState& part) const;

    Result<WorldState> Load() const;
    // Read, change, write back, all under the world's lock; nothing is
    // written when `change` fails.
    Status Update(const std::function<Status(WorldState&)>& change) const;

    // Counts one call of `op` and returns the fault that applies to it.
    std::optional<Fault> Hit(const std::string& op) const;
    // What a triggered fault does besides its output and exit code: unplug
    // marks `disk` not present; hang never returns.
    void ApplyFault(const Fault& fault, int disk) const;
    Status AddFault(const Fault& fault) const;  // replaces the fault of the same op
    Status ClearFaults() const;

    void LogCall(const CallRecord& call) const;
    std::vector<CallRecord> Calls() const;

    // Letters: moves the content folder into / out of the prefix's dosdevices.
    // `target` is "\Device\HarddiskVolumeN" or "\Device\Harddisk%d\Partition%d".
    // Define fails when the letter is in use (by the world or any drive of
    // the prefix) or the partition already has one; Remove needs the exact
    // target the letter was defined with, or an empty target for "any".
    Status DefineLetter(const std::string& drive, const std::string& target) const;
    Status RemoveLetter(const std::string& drive, const std::string& target) const;

    Status WriteImage(int disk, std::int64_t offset, const std::vector<std::uint8_t>& bytes) const;
    // SHA-256 over the image's size and its non-zero 1 MiB blocks with their
    // offsets. Wine reports no allocated ranges, so the whole image is read
    // (about 0.6 GB/s): keep the disks a test digests small.
    Result<std::string> ImageDigest(int disk) const;

private:
    std::string folder_;
};

// The world of one test: created empty in `folder` (which must exist),
// published through KELVARIN_DISK_WORLD for the test's process and its
// children. The destructor moves every letter back out of the prefix and
// clears the variable.
class TestWorld {
public:
    explicit TestWorld(const std::string& folder);
    ~TestWorld();
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    bool ok() const { return ok_; }
    const World& world() const { return world_; }
    const std::string& Folder() const { return world_.Folder(); }

    // Writes the image and the description; returns the disk number.
    Result<int> AddDisk(const DiskDescription& desc);
    // Disk 0: a fixed SATA disk whose NTFS partition with letter C stands
    // for the prefix's own C: drive (its files are never moved). Small by
    // default: under Wine the untouched proof reads the whole image.
    Result<int> AddSystemDisk(std::int64_t size = 1ll << 30);

    Status SetBusy(int disk, bool busy);
    Status SetPresent(int disk, bool present);
    Status SetDirty(int disk, int index, bool dirty);
    Result<WorldState> State() const { return world_.Load(); }
    Result<DiskState> Disk(int disk) const;
    Result<PartitionState> Partition(int disk, int index) const;
    Status AddFault(const Fault& fault) { return world_.AddFault(fault); }
    std::vector<CallRecord> Calls() const { return world_.Calls(); }
    Result<std::string> ImageDigest(int disk) const { return world_.ImageDigest(disk); }
    // The image is byte-identical to an earlier digest.
    bool Untouched(int disk, const std::string& digest) const;

private:
    World world_;
    bool ok_ = false;
};

}  // namespace kv::world
