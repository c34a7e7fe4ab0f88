#pragma once
// The disk-platform seam served from the disk-image world (DiskWorld.h), for
// test executables. Every call re-reads the world, since stand-in tools in
// other processes change it. Windows only.
#include <string>

#include "disks/DiskPlatform.h"
#include "world/DiskWorld.h"

namespace kv::world {

class WorldDiskPlatform : public IDiskPlatform {
public:
    explicit WorldDiskPlatform(std::string world_folder) : world_(std::move(world_folder)) {}

    Result<std::vector<std::uint8_t>> DeviceDescriptor(int disk) override;
    Result<DiskGeometryFacts> Geometry(int disk) override;
    DiskOpen OpenExclusive(int disk) override;
    Result<std::vector<std::uint8_t>> DriveLayout(int disk) override;
    std::vector<std::string> LogicalDrives() override;
    std::uint32_t DriveType(const std::string& root) override;
    ExtentsAnswer VolumeExtents(const std::string& path) override;
    Result<RawLayoutEntry> VolumePartitionEntry(const std::string& path) override;
    VolumeFacts QueryVolume(const std::string& root) override;
    bool IsVolumeReady(const std::string& root) override;
    Status DefineLetter(const std::string& drive, const std::string& target) override;
    Status RemoveLetter(const std::string& drive, const std::string& target) override;
    Status DeleteMountPoint(const std::string& root) override;
    void NotifyDriveRemoved(const std::string& drive) override;
    std::string ParentDeviceId(const std::string& drive) override;

    const World& world() const { return world_; }

private:
    // A triggered fault of `op` on `disk`: applies it and gives its error text.
    std::optional<std::string> Failed(const std::string& op, int disk);

    World world_;
};

// The layout of a world disk read from its image file.
Result<DiskLayout> ReadImageLayout(const World& world, const DiskState& disk);

}  // namespace kv::world
