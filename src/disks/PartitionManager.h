#pragma once
// TPartitionManager: the partitions of every physical disk, tied to their
// volume devices and drive letters; temporary letters for partitions that
// have none (the EFI partition of a made stick is letterless on purpose);
// formatting with the system's FORMAT and checking volumes, first through the
// file-management library and then through CHKDSK.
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
#include "disks/DiskPlatform.h"
#include "disks/PartitionLayout.h"
#include "disks/StickCodes.h"

namespace kv {

using PPartitionInfo = std::shared_ptr<TPartitionInfo>;

class TMagFmtChkDsk;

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

    // acquire: a usable "X:" for the partition (its letter, re-checked, or a
    // temporary one); release: gives a temporary letter back. True when the
    // resulting path is not empty.
    bool AcquirePath(const PPartitionInfo& partition, bool acquire, std::string& path);
    bool FindDriveLetter(const PPartitionInfo& partition, bool allow_temporary, std::string& path);
    bool AssignTempLetter(const PPartitionInfo& partition, std::string& path);
    // Removes the partition's letter by its exact target (volume device, else
    // the harddisk-partition form); a letter pointing elsewhere stays.
    bool RemoveLetter(const PPartitionInfo& partition);
    bool FindVolumeDevice(const TPartitionInfo& partition, std::string& name);
    std::vector<DiskExtent> GetVolumeExtents(const std::string& path);
    // The drive still shows the partition: one of its extents is the
    // partition's (disk, start, length). Checked right before writing into a
    // drive, so a letter that moved meanwhile is never written through.
    bool DriveShowsPartition(const std::string& drive, const TPartitionInfo& partition);

    // The drive paths met during refreshes; the disk manager's Refresh clears them.
    std::vector<std::string> DrivePaths() const;
    void ClearDrivePaths();

    // FORMAT "X:" with the file system and the label without blanks. Fails on
    // a refused label or drive, or when FORMAT does not exit with 0 (a tool
    // that did not run to its end leaves the runner's code, Process.h).
    Status FormatVolume(const std::string& drive, FileSystem file_system, const std::string& label);
    // Checks every drive of the disk once; succeeds if any check succeeded.
    Status CheckDiskVolumes(int disk);
    // The library's check (correction on, then off), else CHKDSK. A check
    // that finds problems is a failure.
    Status CheckVolume(const std::string& drive);

    // The text of what the last format or check answered ("" after a success).
    std::string LastError() const;

    IDiskPlatform& Platform() { return platform_; }

private:
    void FillVolumeData(TPartitionInfo& p);
    // Removes the letter of `p`; with `mount_point_fallback` (only for letters
    // this program defined) also by deleting the mount point.
    bool DropLetter(TPartitionInfo& p, bool mount_point_fallback);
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
