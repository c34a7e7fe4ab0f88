#pragma once
// The disk side of the program as the work thread owns it: the platform, the
// partition manager and the disk manager together, seen by the task engine
// as its IDiskProbe, and the body of the disk rescan (task kind 0).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disks/DiskManager.h"
#include "disks/DiskPlatform.h"
#include "disks/PartitionManager.h"
#include "engine/EngineSeams.h"

namespace kv {

class TTaskThread;
class TWorkThread;

class DiskSystem final : public IDiskProbe {
public:
    explicit DiskSystem(std::unique_ptr<IDiskPlatform> platform);

    TDiskManager& Disks() { return disks_; }
    TPartitionManager& Partitions() { return partitions_; }
    IDiskPlatform& Platform() { return *platform_; }

    // IDiskProbe
    bool IsDiskBusy(int number) override;
    // Answers and still reads as the same disk (vendor, product, serial, size).
    bool IsDiskPresent(const DiskIdentity& disk) override;
    void Refresh(bool disks_only) override;
    bool ListChanged() override;

    // After a full rescan: the local-mode state and the backup points (they land with their own features).
    std::function<void()> AfterFullRescan;

    // The rescan body: the list, the partitions, the new sticks and their
    // device identities; the end goes to the work thread before the slower
    // local-mode refresh of a full rescan.
    void RescanDisks(TTaskThread& task);

    // Installs RescanDisks as the body of kind 0.
    void InstallRescan(TWorkThread& worker);

private:
    std::unique_ptr<IDiskPlatform> platform_;
    TPartitionManager partitions_;
    TDiskManager disks_;
};

// The program's disk system over the machine's real disks, with the drives
// that hold the system, its page files and this program protected.
std::unique_ptr<DiskSystem> MakeProgramDiskSystem();

// Drives ("X:") named by the paging-file list of the memory manager
// ("\??\C:\pagefile.sys", "D:\pagefile.sys 2048 4096"); "?:" entries
// (a system-managed file on any drive) name none.
std::vector<std::string> PageFileDrives(const std::vector<std::string>& entries);

}  // namespace kv
