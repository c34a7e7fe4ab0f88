#pragma once
// The disk side of the program as the work thread owns it: the platform, the
// partition manager and the disk manager together, and the disk rescan. The
// program's wiring presents it to the task engine (as its disk probe, and the
// rescan as the body of task kind 0).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disks/DiskManager.h"
#include "disks/DiskPlatform.h"
#include "disks/PartitionManager.h"
#include "disks/DiskIdentity.h"

namespace kv {

class DiskSystem final {
public:
    explicit DiskSystem(std::unique_ptr<IDiskPlatform> platform);

    TDiskManager& Disks() { return disks_; }
    TPartitionManager& Partitions() { return partitions_; }
    IDiskPlatform& Platform() { return *platform_; }

    // Another process holds the disk open (sharing violation or access denied).
    bool IsDiskBusy(int number);
    // Answers and still reads as the same disk (vendor, product, serial, size).
    bool IsDiskPresent(const DiskIdentity& disk);
    bool ListChanged();

    // The rescan: the list, the partitions of every disk, the sticks that are
    // new since the last rescan and their device identities. False when the
    // list could not be read.
    bool Rescan();

private:
    std::unique_ptr<IDiskPlatform> platform_;
    TPartitionManager partitions_;
    TDiskManager disks_;
};

// The program's disk system: the real backend, over the table of system calls
// the executable links (the machine's disks in the program, the disk-image
// world in the tests), with the drives that hold the system, its page files
// and this program protected.
std::unique_ptr<DiskSystem> MakeProgramDiskSystem();

// Drives ("X:") named by the paging-file list of the memory manager
// ("\??\C:\pagefile.sys", "D:\pagefile.sys 2048 4096"); "?:" entries
// (a system-managed file on any drive) name none.
std::vector<std::string> PageFileDrives(const std::vector<std::string>& entries);

}  // namespace kv
