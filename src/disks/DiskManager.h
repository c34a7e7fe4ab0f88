#pragma once
// TDiskManager: the list of physical disks, USB sticks told from fixed disks,
// the questions the USB pages ask before a task starts, and the disk-level
// operations of the boot-stick tasks. It runs no tool itself: tool-backed
// operations call event slots that the work thread wires to the tool
// wrappers; an empty slot makes its operation fail.
//
// Safety lives here too: the disks that hold the running system or this
// program are never offered as targets (ProtectedDisks), a task's target is
// re-checked against the identity it was queued with (CheckTarget), and the
// EFI partition is cleared or released only when it is a confirmed one.
//
// Threads: Refresh runs on task threads, reads on the window thread; the list
// is swapped whole under its lock, so no reader sees a half-built list.
// Lock order: the disk list lock before the partition manager's locks.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/NamedList.h"
#include "base/Result.h"
#include "disks/DiskDecisions.h"
#include "disks/DiskPlatform.h"
#include "disks/PartitionManager.h"
#include "disks/DiskIdentity.h"

namespace kv {

struct TDiskInfo {
    std::int32_t DiskNumber = 0;
    std::string Name;              // vendor, a blank, product; trimmed
    std::uint8_t DiskKind = 1;     // 2 removable medium or USB bus, 1 otherwise
    std::int64_t Size = 0;
    bool HoldsBootManager = false;
    std::uint8_t BootStyle = 2;    // 2 = unknown after every scan
    bool IsNew = false;
    std::string DiskId;
    std::uint32_t BytesPerSector = 512;
    // Identity parts kept for the target checks.
    std::string Vendor, Product, Serial;
    std::uint32_t BusType = 0;
};
using PDiskInfo = std::shared_ptr<TDiskInfo>;

// What a disk reads as right now, straight from the platform (descriptor and
// geometry); empty when it does not answer.
std::optional<TDiskInfo> IdentifyDisk(IDiskPlatform& platform, int number);

class TDiskManager {
public:
    TDiskManager(IDiskPlatform& platform, TPartitionManager& partitions);
    TDiskManager(const TDiskManager&) = delete;
    TDiskManager& operator=(const TDiskManager&) = delete;

    std::uint8_t DiskFilter = 0;  // 0 all, 1 not removable, 2 removable

    // --- Queries ---
    bool Refresh();
    int Count() const;
    PDiskInfo Items(int disk) const;
    // The list in disk-number order (a snapshot).
    std::vector<PDiskInfo> List() const;
    bool IsKnown(int disk) const;
    bool ListChanged() const { return list_changed_; }
    // Another process holds the disk (sharing violation or access denied);
    // also true for a disk that is not listed.
    bool IsDiskBusy(int disk);
    bool IsDiskPresent(int disk);
    PPartitionInfo FirstPartition(int disk) const;
    void FirstPartitionSpace(int disk, std::int64_t& used, std::int64_t& total, std::int64_t& free) const;
    PPartitionInfo SystemPartition() const;
    int SystemDiskNumber() const;
    bool MountSystemPartition(bool acquire, std::string& path);
    PPartitionInfo EfiPartition(int disk) const;
    std::uint32_t EfiPartitionSize(int disk) const;
    bool ReleaseEfiPartition(int disk);
    int CheckCapacity(int disk, int purpose);
    bool HasSystemDriveSpace(std::int64_t bytes) const;
    bool FindStickIdentity(std::string& version1, std::string& version2, std::string& identity,
                           std::string& version3);

    // --- Safety ---
    // Disks holding the Windows directory, the system or boot partition, a
    // page file or the running program.
    std::vector<ProtectedDisk> ProtectedDisks();
    bool MayOfferAsTarget(int disk);
    DiskIdentity IdentityOf(const TDiskInfo& disk) const;
    // The queued target is still there, the same disk, and not protected.
    Status CheckTarget(const DiskIdentity& queued);

    // --- Operations ---
    bool FormatFirstPartition(int disk, int file_system, const std::string& label);
    bool CreateEfiPartition(int disk);
    bool DeletePartition(int disk, int index);
    bool ResizePartition(int disk, int index, int mb, int direction);
    bool RemoveUDArea(int disk);
    bool FormatUD(int disk, int zip_mode, bool force, int chs_mode, int extended_mb);
    bool AddFileToUD(int disk, const std::string& file, bool extended, const std::string& name_in_area);
    using UDProgress = std::function<void(void* owner, std::int64_t done, std::int64_t total)>;
    bool AddFilesToUD(int disk, const std::vector<std::string>& list, const UDProgress& progress, void* owner,
                      const std::string& target_folder, const std::string& base_folder);
    bool SetUDMenu(int disk, const std::string& menu_file);
    bool ClearUD(int disk);
    bool GetUDDataSize(int disk, std::int64_t& bytes);
    bool ClearEfiPartition(int disk);
    bool CopyToPartition(int disk, int index, std::uint32_t timeout_ms, const std::string& destination,
                         const std::string& source);

    // --- Event slots (wired by the work thread) ---
    std::function<bool(int disk)> OnRemoveUD;
    std::function<bool(int disk, int zip_mode, bool force, int chs_mode, int extended_mb)> OnFbinstFormat;
    std::function<bool(int disk, bool extended, const std::string& name_in_area, const std::string& file)>
        OnFbinstAdd;
    std::function<bool(int disk, const std::string& menu_file)> OnFbinstAddMenu;
    std::function<bool(int disk)> OnFbinstClear;
    std::function<bool(int disk, std::int64_t& bytes)> OnFbinstDataSize;
    std::function<bool(int disk, std::vector<std::string>& list)> OnFbinstList;
    std::function<bool(int disk, int file_system, const std::string& label)> OnFormatPartition;
    std::function<bool(int disk)> OnCreateEfiPartition;
    std::function<bool(int disk)> OnInitDisk;
    std::function<bool(int disk, int index, int mb, int direction)> OnResizePartition;
    // The partition tool's own operations, used directly and as fall-backs.
    std::function<bool(int disk, int index)> OnDeletePartition;
    std::function<bool(int disk, int index)> OnDeletePartitionFiles;
    std::function<bool(int disk, int index, const std::string& source, const std::string& folder,
                       std::uint32_t timeout_ms)>
        OnCopyToPartition;

    // --- Facts from elsewhere ---
    // The current branch's "UDSize" and "EFISize" in MB (update information).
    std::function<std::pair<std::int64_t, std::int64_t>()> BranchSizesMB;
    // Drives ("X:") that hold the system, its page files or this program.
    std::function<std::vector<std::string>()> ProtectedDrives;
    // Windows version 6.0 or later (the volume copy path needs it).
    std::function<bool()> IsVistaOrLater;

    TPartitionManager& Partitions() { return partitions_; }
    IDiskPlatform& Platform() { return platform_; }

private:
    // The disk's EFI partition when it is a confirmed one (fit for clearing or
    // releasing), else null with the reason logged under `action`.
    PPartitionInfo ConfirmedEfiPartition(int disk, const char* action) const;
    std::int64_t EfiBytes() const;
    std::int64_t UDBytes() const;

    IDiskPlatform& platform_;
    TPartitionManager& partitions_;
    mutable std::mutex lock_;
    std::vector<PDiskInfo> list_;  // ascending disk numbers
    bool list_changed_ = false;
};

}  // namespace kv
