#pragma once
// TPartitionManager: the partitions of every physical disk, tied to their
// volume devices and drive letters; temporary letters for partitions that
// have none (the EFI partition of a made stick is letterless on purpose);
// formatting with the system's FORMAT and checking volumes, first through the
// file-management library and then through CHKDSK.
//
// Temporary letters are leases (DriveLease): the exact definition this program
// made is removed when the lease ends, on every path, and a letter it did not
// define is never removed, not even as a fall-back.
//
// Formatting and checking take the task's CheckedTarget and the partition
// record: the target is re-checked and the letter must still show that
// partition right before the tool runs.
//
// Everything about disks and letters goes through IDiskPlatform. Records are
// shared pointers: a caller keeps a record it got even when a refresh of its
// disk replaces the list, but only the list's own records change.
//
// Threads: reads come from the window thread, refreshes and letter changes
// from task threads. One lock guards the list; a second, process-wide lock
// serialises temporary-letter assignment (two threads would otherwise pick the
// same free letter). Lock order: letter lock before list lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "disks/DiskIdentity.h"
#include "disks/DiskPlatform.h"
#include "disks/PartitionLayout.h"
#include "disks/StickCodes.h"

namespace kv {

using PPartitionInfo = std::shared_ptr<TPartitionInfo>;

class TMagFmtChkDsk;
class TPartitionManager;

// A usable "X:" for one partition for as long as the lease lives: the
// partition's own letter (re-checked), or a temporary one this program
// defined, which goes again when the lease ends, whatever way the scope is
// left. Removal is by the exact target that was defined; when that fails the
// letter is logged and left.
class DriveLease {
public:
    DriveLease() = default;
    DriveLease(DriveLease&& other) noexcept;
    DriveLease& operator=(DriveLease&& other) noexcept;
    DriveLease(const DriveLease&) = delete;
    DriveLease& operator=(const DriveLease&) = delete;
    ~DriveLease();

    const std::string& Drive() const { return drive_; }  // "X:"; empty when none could be had
    explicit operator bool() const { return !drive_.empty(); }
    bool Temporary() const { return temporary_; }
    // Gives a temporary letter back now.
    void Release();

private:
    friend class TPartitionManager;
    DriveLease(TPartitionManager& owner, PPartitionInfo partition, std::string drive, bool temporary)
        : owner_(&owner), partition_(std::move(partition)), drive_(std::move(drive)), temporary_(temporary) {}

    TPartitionManager* owner_ = nullptr;
    PPartitionInfo partition_;
    std::string drive_;
    bool temporary_ = false;
};

class TPartitionManager {
public:
    explicit TPartitionManager(IDiskPlatform& platform);
    // Gives back every temporary letter still held.
    ~TPartitionManager();
    TPartitionManager(const TPartitionManager&) = delete;
    TPartitionManager& operator=(const TPartitionManager&) = delete;

    // Re-reads the disk; true when the layout was read. Temporary letters
    // defined to read a volume's facts are given back before it returns.
    bool RefreshPartitions(int disk);
    // Drops the records of one disk (giving back their temporary letters).
    void RemoveDisk(int disk);

    int Count(int disk) const;
    // The partition with that PartitionIndex, or null.
    PPartitionInfo Items(int disk, int index) const;
    // The disk's partitions in index order.
    std::vector<PPartitionInfo> Partitions(int disk) const;
    // First partition whose DrivePath equals the path (case-insensitive).
    PPartitionInfo FindByDrivePath(const std::string& path) const;

    // A usable "X:" for the partition while the lease lives.
    DriveLease LeaseDrive(const PPartitionInfo& partition);
    // acquire: a usable "X:" for the partition (its letter, re-checked, or a
    // temporary one); release: gives a temporary letter back. True when the
    // resulting path is not empty. For readers that keep a letter across
    // calls (the boot store); everything that writes takes a lease.
    bool AcquirePath(const PPartitionInfo& partition, bool acquire, std::string& path);
    bool FindDriveLetter(const PPartitionInfo& partition, bool allow_temporary, std::string& path);
    bool AssignTempLetter(const PPartitionInfo& partition, std::string& path);
    // Removes the partition's letter by its exact target (the one this
    // program defined for a temporary letter; else the volume device, else
    // the harddisk-partition form with the system's partition number); a
    // letter pointing elsewhere stays.
    bool RemoveLetter(const PPartitionInfo& partition);
    // The volume device ("\Device\HarddiskVolumeN") whose extents are the
    // partition's, among every volume the system enumerates.
    bool FindVolumeDevice(const TPartitionInfo& partition, std::string& name);
    std::vector<DiskExtent> GetVolumeExtents(const std::string& path);
    // The drive still shows the partition: one of its extents is the
    // partition's (disk, start, length). Checked right before writing into a
    // drive, so a letter that moved meanwhile is never written through.
    bool DriveShowsPartition(const std::string& drive, const TPartitionInfo& partition);

    // The drive paths met during refreshes; the disk manager's Refresh clears them.
    std::vector<std::string> DrivePaths() const;
    void ClearDrivePaths();

    // FORMAT the partition of the target with the file system and the label
    // without blanks, through its letter or a temporary one. Refused, before
    // anything runs, for a refused label or file system, a partition not on
    // the target, a target that fails its re-check (gone, swapped,
    // protected) or a letter that no longer shows the partition; fails when
    // FORMAT does not exit with 0 (a tool that did not run to its end leaves
    // the runner's code, Process.h).
    Status FormatVolume(const CheckedTarget& target, const PPartitionInfo& partition, FileSystem file_system,
                        const std::string& label);
    // Checks (and repairs) every volume of the target's partitions once;
    // succeeds if any check succeeded.
    Status CheckDiskVolumes(const CheckedTarget& target);
    // The library's check (correction on, then off), else CHKDSK, on the
    // partition of the target, refused like FormatVolume. A check that finds
    // problems is a failure.
    Status CheckVolume(const CheckedTarget& target, const PPartitionInfo& partition);

    // The text of what the last format or check answered ("" after a success).
    std::string LastError() const;

    IDiskPlatform& Platform() { return platform_; }

private:
    void FillVolumeData(TPartitionInfo& p, const std::string& drive);
    friend class DriveLease;
    // Removes the letter of `p` by its exact target; logs and leaves it when
    // that fails.
    bool DropLetter(TPartitionInfo& p);
    void ReleaseTemporary(const PPartitionInfo& partition);
    // The lease's drive still shows the partition and the target passes its
    // re-check: asked right before a tool runs on the drive.
    Status ReadyToRun(const CheckedTarget& target, const TPartitionInfo& partition, const std::string& drive);
    Status CheckDrive(const std::string& drive);
    void ReleaseAll(std::vector<PPartitionInfo>& records);
    std::vector<PPartitionInfo> BuildDynamicRecords(int disk);
    // Keeps the answer of a format or check for LastError and hands it on.
    Status Remember(Status status);

    IDiskPlatform& platform_;
    mutable std::mutex lock_;  // list_, drive_paths_, the records' letter fields, last_error_
    std::vector<PPartitionInfo> list_;  // disk order, then index order
    std::vector<std::string> drive_paths_;
    std::string last_error_;
    std::unique_ptr<TMagFmtChkDsk> checker_;
};

}  // namespace kv
