#pragma once
// The one narrow seam between the disk and partition managers and the
// machine's disks. Everything the managers learn about physical disks,
// partitions and volumes, and every drive letter they define or remove, goes
// through IDiskPlatform. It has one implementation, RealDiskPlatform
// (DiskPlatformReal_win.cpp), which reaches Windows only through the table of
// system calls in DiskCalls.h. The program links the system's table; test
// executables link the disk-image world's model of it (tests/world), so the
// backend the program runs is the one the tests run. The choice is made by
// what an executable links, never by a switch at run time: a release build
// cannot be pointed at other disks.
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

// How an exclusive open of a physical disk or a volume went.
enum class DiskOpen {
    Free,     // opened for reading with no sharing: nobody else holds it
    Busy,     // sharing violation or access denied: another process holds it
    Missing,  // any other failure: no such disk, unplugged, ...
};

// One volume of the system, as its enumeration names it.
struct VolumeName {
    std::string path;    // "\\?\Volume{...}\"
    std::string device;  // "\Device\HarddiskVolume3"; empty when the name did not resolve
    // Where it lies; empty for a volume on no disk (a CD-ROM, a RAM disk) or
    // one that did not answer.
    std::vector<DiskExtent> extents;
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
    // Tries to open the volume "X:" for writing with no sharing.
    virtual DiskOpen OpenVolumeExclusive(const std::string& drive) = 0;
    // The extended drive-layout buffer (EncodeDriveLayout's form) as the
    // layout query fills it, the buffer grown until the entries fit.
    virtual Result<std::vector<std::uint8_t>> DriveLayout(int disk) = 0;
    // The first `bytes` of the disk, read with full sharing (the boot code
    // and what follows it); fewer when the disk is shorter. Read only.
    virtual Result<std::vector<std::uint8_t>> ReadDiskStart(int disk, std::size_t bytes) = 0;

    // --- Volumes ---
    // The logical drives as "C:\", "D:\", ... (GetLogicalDrives).
    virtual std::vector<std::string> LogicalDrives() = 0;
    // 2 removable, 3 fixed, 5 CD-ROM, ... (GetDriveType) of "X:\".
    virtual std::uint32_t DriveType(const std::string& root) = 0;
    // Extents of "X:" or of a volume path such as "\\?\Volume{...}\" or
    // "\\.\HarddiskVolume3"; empty when the volume does not open or answer.
    virtual std::vector<DiskExtent> VolumeExtents(const std::string& path) = 0;
    // Every volume of the system with its device name and extents. Volume
    // numbers have gaps (a stick pulled out takes its numbers with it, and
    // they are not given out again), so this is the only way to find them.
    virtual std::vector<VolumeName> Volumes() = 0;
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
    // Deletes the volume mount point "X:\", only when the mount manager
    // has it for the volume `volume_device` ("\Device\HarddiskVolumeN"):
    // a letter that meanwhile names another volume is never stripped.
    virtual Status DeleteMountPoint(const std::string& root, const std::string& volume_device) = 0;
    // Tells the shell that "X:" went away.
    virtual void NotifyDriveRemoved(const std::string& drive) = 0;

    // --- Devices ---
    // The device instance identifier of the parent device of the disk that
    // holds the volume "X:" ("USB\VID_0951&PID_1666\0019E06B07ABF..."); empty
    // when unknown.
    virtual std::string ParentDeviceId(const std::string& drive) = 0;
    // The device instance path of the disk device "\\.\PhysicalDrive%d"
    // ("USBSTOR\DISK&VEN_...\7&2A8B5C1D&0&1"): Windows gives each device its
    // own, so two identical sticks that share a serial (or have none) still
    // differ here. Empty when the device tree does not answer.
    virtual std::string DiskInstancePath(int disk) = 0;
};

}  // namespace kv
