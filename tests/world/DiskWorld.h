#pragma once
// The disk-image world: physical disks, partitions, volumes and drive letters
// of a test, kept in a folder that every process of the test shares (the test
// executable, the stand-in tools). The program's own disk backend reaches it
// through the world's model of the system calls it makes (DiskModel.h), so
// the world answers as Windows' disk interface does. Windows only.
//
// Layout of a world folder (named by KELVARIN_DISK_WORLD, which the test sets
// in its own environment so every child inherits it):
//   world.json       disks, partitions, volumes and letters (rewritten whole: temp + rename)
//   faults.json      failure injection per operation name
//   calls.log        one JSON object per line: tool, folder, cmdline, exit
//   disk<N>.img      sparse image holding a real MBR or GPT partition table
//                    and the boot sectors of formatted volumes
//   parts/<N>-<i>/   the files of partition i of disk N while it has no letter
// A partition "has letter X" exactly when its content folder lives at the
// prefix's dosdevices/x: entry: Wine's own letter definitions are unusable by
// file functions, a folder moved there is a working drive. The system
// partition is the exception: its letter C is the prefix's own C:, and its
// content folder stays under parts/. Every change is made under one named
// mutex per world, so processes never see half a state.
//
// What the world holds is what Windows would: a disk's partition numbers are
// the system's (read from its image by SystemTable.h), volume numbers are
// given out on arrival and never again within a run, a letter is either the
// mount manager's (given on arrival) or one defined with DefineDosDevice,
// and removable media on Windows before 10 1703 (by the OS facts in force,
// base/os/OsFacts.h) expose only their first partition as a volume.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "base/os/OsFacts.h"
#include "world/LayoutWriter.h"
#include "world/SystemTable.h"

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
    std::string letter;            // "K" or "" for none: given by the mount manager on arrival
    std::uint32_t serial = 0;      // 0 = made up
    bool dirty = false;            // the disk check finds problems on it
};

// A partition of the given MBR type (or, for GptPart, GPT type GUID) holding
// file system `fs` under `label`; `letter` "" for none.
inline PartitionDescription MbrPart(std::uint8_t type, const char* fs, const char* label, std::int64_t size,
                                    const char* letter = "", bool logical = false) {
    PartitionDescription p;
    p.mbr_type = type;
    p.fs = fs;
    p.label = label;
    p.size = size;
    p.letter = letter;
    p.logical = logical;
    return p;
}

inline PartitionDescription GptPart(const char* type, const char* fs, const char* label, std::int64_t size,
                                    const char* letter = "") {
    PartitionDescription p;
    p.gpt_type = type;
    p.fs = fs;
    p.label = label;
    p.size = size;
    p.letter = letter;
    return p;
}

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
    std::string instance_id;       // the disk's device instance id; empty = made from bus and facts
    std::string parent_id;         // its parent's; empty = made from vendor and serial
    bool busy = false;
    bool present = true;
    std::uint32_t signature = 0;   // MBR signature / GPT id seed; 0 = made up
    // How the disk's driver answers (both are within what Windows documents):
    bool geometry_data = true;     // the geometry comes with partition and detection facts behind it
    bool layout_more_data = false; // a short layout buffer gets the header and "more data"
    std::vector<PartitionDescription> partitions;
};

// --- The state every process reads ---

enum class LetterOrigin {
    MountManager,  // given on arrival; the mount manager knows it
    DosDevice,     // defined with DefineDosDevice; the mount manager does not know it
};

struct Extent {
    int disk = 0;
    std::int64_t start = 0;
    std::int64_t length = 0;
};

struct PartitionState {
    int index = 0;                 // 0-based in start order (PartitionIndex)
    int number = 0;                // the system's number: "\Device\Harddisk%d\Partition%d"
    int volume = 0;                // N of "\Device\HarddiskVolumeN"; 0 = no volume of its own
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::string fs;
    std::string label;
    std::uint32_t serial = 0;
    std::string letter;            // "K" or ""
    std::string letter_target;     // the target the letter points at
    LetterOrigin letter_origin = LetterOrigin::MountManager;
    std::string folder;            // content folder name under parts/ ("3-0")
    bool dirty = false;
    bool system = false;           // stands for the prefix's real C: drive
    bool busy = false;             // another process holds the volume open
    std::vector<Extent> more_extents;  // further pieces of its volume (a spanned volume)
};

struct DiskState {
    int number = 0;
    bool present = true;
    bool removable = true;
    std::uint32_t bus = 7;
    std::string vendor, product, revision, serial, instance_id, parent_id;
    bool busy = false;
    std::int64_t size = 0;
    std::uint32_t bytes_per_sector = 512;
    bool geometry_data = true;
    bool layout_more_data = false;
    std::string image;             // file name in the world folder
    std::vector<PartitionState> partitions;
};

// A letter defined with DefineDosDevice whose target is no volume: it exists,
// and leads nowhere.
struct DanglingLetter {
    std::string letter;
    std::string target;
};

struct CdRomState {
    int number = 0;                // "\Device\CdRom%d"
    std::string letter;
};

struct WorldState {
    std::vector<DiskState> disks;
    std::vector<DanglingLetter> dangling;
    std::vector<CdRomState> cdroms;
    int next_volume = 1;
    // The machine runs Windows before 10 1703, which mounts only the first
    // partition of removable media: recorded when the world is made, so a
    // stand-in tool, which runs under the sandbox's own version, knows it.
    bool removable_first_only = false;

    DiskState* Disk(int number);
    const DiskState* Disk(int number) const;
    // The partition lettered "K" (any case; "K:", "K:\" accepted), with its disk.
    std::pair<DiskState*, PartitionState*> ByLetter(std::string_view drive);
    // The partition "\Device\HarddiskVolumeN" or "\Device\Harddisk%d\Partition%d"
    // names; only partitions that are volumes have these devices.
    std::pair<DiskState*, PartitionState*> ByTarget(std::string_view target);
    std::pair<DiskState*, PartitionState*> ByVolume(int volume);
    // The letter is held by the world in any way (partition, dangling, CD-ROM).
    bool Holds(std::string_view letter) const;
    int HighestVolume() const;
};

// --- Failure injection ---

// A tool fails with `exit_code` as its exit code; a system call of the
// world's model with it as the Windows error (1 = ERROR_INVALID_FUNCTION).
// The system calls' operation names: "open" (any device open), "descriptor",
// "layout", "define-letter".
struct Fault {
    std::string op;                // "format", "chkdsk", "fmifs.chkdsk", "open", "layout", ...
    int nth = 0;                   // fail on this call of the operation after the fault was added (1-based); 0 = every call
    std::string output;            // printed (tools)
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

// What a disk holds: its image, and the files of each of its partitions.
struct DiskDigest {
    std::string image;
    std::string content;
    bool operator==(const DiskDigest&) const = default;
};

// A handle on a world folder; cheap, usable from any process.
class World {
public:
    explicit World(std::string folder);
    // The world named by KELVARIN_DISK_WORLD, or none.
    static std::optional<World> FromEnvironment();

    const std::string& Folder() const { return folder_; }
    std::string ImagePath(const DiskState& disk) const;
    // Where the partition's files are now: "K:\" with a letter, else (and
    // always for the system partition) <world>\parts\<folder>\.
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
    Status AddFault(const Fault& fault) const;  // replaces the fault of the same op, counting anew
    Status ClearFaults() const;

    void LogCall(const CallRecord& call) const;
    std::vector<CallRecord> Calls() const;

    // Letters, as DefineDosDevice and the mount manager change them; the
    // failures carry the Windows error as their code. `target` is
    // "\Device\HarddiskVolumeN" or "\Device\Harddisk%d\Partition%d".
    // Define: the letter becomes the volume's drive (its folder moves into
    // the prefix's dosdevices); a target that is no volume leaves a letter
    // that leads nowhere. Remove: the letter's definition whose target is
    // `target` (exactly, or as a prefix when not `exact`; any with an empty
    // target). DeleteMountPoint: a letter the mount manager knows.
    Status DefineLetter(const std::string& drive, const std::string& target) const;
    Status RemoveLetter(const std::string& drive, const std::string& target, bool exact = true) const;
    Status DeleteMountPoint(const std::string& drive) const;

    Status WriteImage(int disk, std::int64_t offset, const std::vector<std::uint8_t>& bytes) const;
    Result<std::vector<std::uint8_t>> ReadImage(int disk, std::int64_t offset, std::size_t size) const;
    // The first `size` bytes of `file` into the image at `offset`, in large
    // blocks (a tool that puts a whole file into the image never holds it in
    // memory); fails when the file is shorter.
    Status WriteImageFrom(int disk, std::int64_t offset, const std::string& file, std::int64_t size) const;
    // SHA-256 over the image's size and its non-zero 1 MiB blocks with their
    // offsets. Wine reports no allocated ranges, so the whole image is read
    // (about 0.6 GB/s): keep the disks a test digests small.
    Result<std::string> ImageDigest(int disk) const;
    // SHA-256 over every partition's files (names, sizes, bytes) and folders,
    // wherever its content folder is now.
    Result<std::string> ContentDigest(int disk) const;
    Result<DiskDigest> Digest(int disk) const;

private:
    std::string folder_;
};

// The prefix's dosdevices entry of a letter ("K"), where the content folder
// of a partition with that letter lives; "" without a prefix.
std::string DosDeviceEntry(const std::string& letter);

// The partition table of a world disk as the system reads it from its image.
SystemTable ReadImageTable(const World& world, const DiskState& disk);

// Windows 10 22H2 and Windows 8.1, for the machine a test world stands for.
WindowsVersion Windows10();
WindowsVersion Windows81();

// The world of one test: created empty in `folder` (which must exist),
// published through KELVARIN_DISK_WORLD for the test's process and its
// children. The machine it stands for runs `windows`: while the world lives,
// the OS facts in force (base/os/OsFacts.h) report that version and keep
// everything else, so the program and the world's disks agree on it. Without
// a version it runs Windows 10 (the sandbox itself reports Windows 7), unless
// the test installed OS facts of its own, whose version then stands. The
// destructor moves every letter back out of the prefix, gives back the facts
// that were in force and clears the variable.
class TestWorld {
public:
    explicit TestWorld(const std::string& folder, std::optional<WindowsVersion> windows = std::nullopt);
    ~TestWorld();
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    bool ok() const { return ok_; }
    // The world outlives this object (a world made for another program to
    // run on, such as the demo's): the destructor leaves its letters in the
    // prefix. The OS facts and the variable are this process's alone and go.
    void Keep() { keep_ = true; }
    const World& world() const { return world_; }
    const std::string& Folder() const { return world_.Folder(); }

    // Writes the image (table and boot sectors) and the description, and
    // lets the disk arrive: its volumes get numbers, the mount manager its
    // letters. Returns the disk number.
    Result<int> AddDisk(const DiskDescription& desc);
    // Disk 0: a fixed SATA disk whose NTFS partition with letter C stands
    // for the prefix's own C: drive (its files are never moved). Small by
    // default: under Wine the untouched proof reads the whole image.
    Result<int> AddSystemDisk(std::int64_t size = 1ll << 30);
    // A CD-ROM drive with no medium, "\Device\CdRom<number>", with a letter.
    Status AddCdRom(int number, const std::string& letter);

    Status SetBusy(int disk, bool busy);
    Status SetVolumeBusy(int disk, int index, bool busy);
    // A disk coming back arrives again: its volumes get new numbers.
    Status SetPresent(int disk, bool present);
    Status SetDirty(int disk, int index, bool dirty);
    // The volume of one partition also spans another (whose own volume goes).
    Status SpanVolume(int disk, int index, int other_disk, int other_index);
    Result<WorldState> State() const { return world_.Load(); }
    Result<DiskState> Disk(int disk) const;
    Result<PartitionState> Partition(int disk, int index) const;
    Status AddFault(const Fault& fault) { return world_.AddFault(fault); }
    std::vector<CallRecord> Calls() const { return world_.Calls(); }
    Result<std::string> ImageDigest(int disk) const { return world_.ImageDigest(disk); }
    Result<DiskDigest> Digest(int disk) const { return world_.Digest(disk); }
    // Image and files are as they were at an earlier digest.
    bool Untouched(int disk, const DiskDigest& digest) const;

private:
    World world_;
    bool ok_ = false;
    bool keep_ = false;
};

}  // namespace kv::world
