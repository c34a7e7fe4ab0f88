#pragma once
// The one narrow seam between the disk and partition managers and the
// machine's disks. Everything the managers learn about physical disks,
// partitions and volumes, and every drive letter they define or remove, goes
// through IDiskPlatform. Two implementations exist:
//  - the real one (DiskPlatformReal_win.cpp) over DeviceIoControl and the
//    volume and device-configuration functions; the program links only this;
//  - the disk-image world of the tests (tests/world), which serves disks from
//    sparse image files and letters from content folders.
// The choice is made by what an executable links, never by a switch at run
// time: a release build cannot be pointed at other disks.
//
// Windows-free: records are plain data, raw system records stay bytes so the
// parsers (DeviceDescriptor.h, PartitionLayout.h) are shared and fuzzed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "disks/PartitionLayout.h"

namespace kv {

// The highest physical drive number the managers look at, plus one.
inline constexpr int kMaxPhysicalDrives = 16;

// The drive geometry record of the extended geometry query.
struct DiskGeometryFacts {
    std::uint32_t MediaType = 0;  // 12 = fixed media; anything else counts as removable
    std::int64_t Size = 0;        // bytes
    std::uint32_t BytesPerSector = 512;
};

// What the volume-information and free-space queries say about a mounted
// volume. Each half is absent when its query failed.
struct VolumeFacts {
    struct Info {
        std::string Label;
        std::string FileSystem;
        std::uint32_t Serial = 0;
    };
    struct Space {
        std::int64_t CallerFree = 0;
        std::int64_t Total = 0;
    };
    std::optional<Info> info;
    std::optional<Space> space;
};

// How an exclusive open of a physical disk went.
enum class DiskOpen {
    Free,     // opened for reading with no sharing: nobody else holds it
    Busy,     // sharing violation or access denied: another process holds it
    Missing,  // any other failure: no such disk, unplugged, ...
};

// Result of asking a volume path for its extents.
struct ExtentsAnswer {
    bool no_such_volume = false;  // the volume device does not exist (invalid handle)
    std::vector<DiskExtent> extents;  // empty when the query failed for another reason
};

class IDiskPlatform {
public:
    virtual ~IDiskPlatform() = default;

    // --- Physical disks ("\\.\PhysicalDrive%d") ---
    // The storage-device descriptor (the property query's output bytes);
    // an error when the disk does not open with no access rights or the
    // query fails.
    virtual Result<std::vector<std::uint8_t>> DeviceDescriptor(int disk) = 0;
    // The extended drive-geometry query; an error as above.
    virtual Result<DiskGeometryFacts> Geometry(int disk) = 0;
    // Tries to open the disk for reading with no sharing.
    virtual DiskOpen OpenExclusive(int disk) = 0;
    // The extended drive-layout buffer (EncodeDriveLayout's form) as the
    // layout query fills it, the buffer grown until the entries fit.
    virtual Result<std::vector<std::uint8_t>> DriveLayout(int disk) = 0;

    // --- Volumes ---
    // The logical drives as "C:\", "D:\", ... (GetLogicalDriveStrings).
    virtual std::vector<std::string> LogicalDrives() = 0;
    // 2 removable, 3 fixed, 5 CD-ROM, ... (GetDriveType) of "X:\".
    virtual std::uint32_t DriveType(const std::string& root) = 0;
    // Extents of "X:" or of a volume device path such as
    // "\\.\HarddiskVolume3" (no trailing delimiter).
    virtual ExtentsAnswer VolumeExtents(const std::string& path) = 0;
    // The volume's own partition entry (144 bytes, extended form) of "X:",
    // for dynamic disks whose volumes are not their partitions.
    virtual Result<RawLayoutEntry> VolumePartitionEntry(const std::string& path) = 0;
    // Label, file system, serial and space of "X:\" (no "insert a disk" box).
    virtual VolumeFacts QueryVolume(const std::string& root) = 0;
    // The free-space query of "X:\" answers (a medium is present).
    virtual bool IsVolumeReady(const std::string& root) = 0;

    // --- Drive letters ---
    // Defines "X:" as a raw device name targeting `target` ("\Device\..."),
    // without broadcasting.
    virtual Status DefineLetter(const std::string& drive, const std::string& target) = 0;
    // Removes exactly the definition of "X:" that targets `target`; a letter
    // pointing elsewhere stays.
    virtual Status RemoveLetter(const std::string& drive, const std::string& target) = 0;
    // Deletes the volume mount point "X:\".
    virtual Status DeleteMountPoint(const std::string& root) = 0;
    // Tells the shell that "X:" went away.
    virtual void NotifyDriveRemoved(const std::string& drive) = 0;

    // --- Devices ---
    // The device instance identifier of the parent device of the disk that
    // holds the volume "X:" ("USB\VID_0951&PID_1666\0019E06B07ABF..."); empty
    // when unknown.
    virtual std::string ParentDeviceId(const std::string& drive) = 0;
};

}  // namespace kv
