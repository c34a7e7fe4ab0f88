/*
 * Declares RealDiskPlatform, the IDiskPlatform that opens physical drives and volumes through the
 * linked table of system calls. It turns their device-query answers into the plain records of
 * DiskPlatform.h, and defines or removes drive letters.
 */
#pragma once
// The disk platform: the machine's disks and letters, reached through the
// table of system calls this executable was linked with (DiskCalls.h).
#include "disks/DiskPlatform.h"

namespace kv {

// Holds no fields: each call opens and closes its own handles, so calls need no order between
// them.
class RealDiskPlatform final : public IDiskPlatform {
public:
    Result<std::vector<std::uint8_t>> DeviceDescriptor(int disk) override;
    Result<DiskGeometryFacts> Geometry(int disk) override;
    DiskOpen OpenExclusive(int disk) override;
    DiskOpen OpenVolumeExclusive(const std::string& drive) override;
    Result<std::vector<std::uint8_t>> DriveLayout(int disk) override;
    // Reads whole 4096-byte units into page-aligned memory. The result is cut back to `bytes`, or
    // to fewer when less was read.
    Result<std::vector<std::uint8_t>> ReadDiskStart(int disk, std::size_t bytes) override;
    std::vector<std::string> LogicalDrives() override;
    std::uint32_t DriveType(const std::string& root) override;
    std::vector<DiskExtent> VolumeExtents(const std::string& path) override;
    std::vector<VolumeName> Volumes() override;
    Result<RawLayoutEntry> VolumePartitionEntry(const std::string& path) override;
    VolumeFacts QueryVolume(const std::string& root) override;
    bool IsVolumeReady(const std::string& root) override;
    Status DefineLetter(const std::string& drive, const std::string& target) override;
    Status RemoveLetter(const std::string& drive, const std::string& target) override;
    Status DeleteMountPoint(const std::string& root, const std::string& volume_device) override;
    void NotifyDriveRemoved(const std::string& drive) override;
    std::string ParentDeviceId(const std::string& drive) override;
    std::string DiskInstancePath(int disk) override;
};

}  // namespace kv
