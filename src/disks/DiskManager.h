#pragma once
// TDiskManager: the list of physical disks, USB sticks told from fixed disks,
// the questions the USB pages ask before a task starts, and the disk-level
// operations of the boot-stick tasks. It runs no tool itself: tool-backed
// operations call event slots that the work thread wires to the tool
// wrappers; an empty slot makes its operation fail.
//
// Safety lives here too: the disks that hold the running system or this
// program are never offered as targets (ProtectedDisks), and when those disks
// cannot be determined no disk is offered at all. Every destructive operation
// takes a CheckedTarget, which only CheckTarget makes from the identity a
// task was queued with, and re-checks it right before each tool call or
// write; the EFI partition is cleared or released only when it is a
// confirmed one. The system disk is reached by exactly one operation, local
// mode's boot code (WriteSystemBootCode), which takes no CheckedTarget.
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
#include "disks/StickCodes.h"

namespace kv {

// A removable medium or a disk on the USB bus, or any other disk.
enum class DiskKind : std::uint8_t { Fixed = 1, Removable = 2 };

// Which disks Refresh lists.
enum class DiskFilter : std::uint8_t { All = 0, FixedOnly = 1, RemovableOnly = 2 };

struct TDiskInfo {
    std::int32_t DiskNumber = 0;
    std::string Name;              // vendor, a blank, product; trimmed
    kv::DiskKind DiskKind = kv::DiskKind::Fixed;
    std::int64_t Size = 0;
    bool HoldsBootManager = false;
    std::uint8_t BootStyle = 2;    // 2 = unknown after every scan
    bool IsNew = false;
    std::string DiskId;
    std::uint32_t BytesPerSector = 512;
    // Identity parts kept for the target checks.
    std::string Vendor, Product, Serial;
    std::string InstancePath;      // the disk device's instance path; empty when the device tree did not answer
    std::uint32_t BusType = 0;
};
using PDiskInfo = std::shared_ptr<TDiskInfo>;

// What the version marker in a made stick's hidden area says ("Ver_<1>_<2>_<3>").
struct StickIdentity {
    std::string version1, version2, version3;
    std::string identity;  // the device's identity text
};

// How FormatUD lays out the hidden area.
struct UDFormatOptions {
    bool zip = false;      // the stick presents itself as USB-ZIP
    bool force = false;
    bool chs = false;      // CHS addressing
    int extended_mb = 0;   // extended data area after the 8 MB primary one; 0 = none
};

// What a disk reads as right now, straight from the platform (descriptor and
// geometry); empty when it does not answer.
std::optional<TDiskInfo> IdentifyDisk(IDiskPlatform& platform, int number);

class TDiskManager final : private ITargetGuard {
public:
    TDiskManager(IDiskPlatform& platform, TPartitionManager& partitions);
    TDiskManager(const TDiskManager&) = delete;
    TDiskManager& operator=(const TDiskManager&) = delete;

    kv::DiskFilter DiskFilter = kv::DiskFilter::All;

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
    std::int64_t EfiPartitionSize(int disk) const;
    // Removes the letter of the disk's confirmed EFI partition; succeeds when
    // it had none.
    Status ReleaseEfiPartition(const CheckedTarget& target);
    MakeCapacity CheckMakeCapacity(int disk);
    UpgradeCapacity CheckUpgradeCapacity(int disk);
    bool HasSystemDriveSpace(std::int64_t bytes) const;
    // The identity of the stick on `disk` when this program made it (its
    // hidden area holds the version marker); the identity is also kept in its
    // DiskId. Only that disk is asked: a task must never take the identity or
    // the records of another stick that happens to be plugged in.
    std::optional<StickIdentity> FindStickIdentity(int disk);

    // --- Safety ---
    // Disks holding the Windows directory, the system or boot partition, a
    // page file or the running program. Fails when they cannot be determined
    // (the Windows drive or a protected drive shows no extents, the system
    // partition has no answer): then nothing may be a target.
    Result<std::vector<ProtectedDisk>> ProtectedDisks();
    // False for every disk while ProtectedDisks fails.
    bool MayOfferAsTarget(int disk);
    // Why no disk is offered at all (the user is shown this); empty while the
    // disks of the running system are known.
    std::string NoTargetReason();
    DiskIdentity IdentityOf(const TDiskInfo& disk) const;
    // The queued target is still there, the same disk, and not protected:
    // the only way to a CheckedTarget.
    Result<CheckedTarget> CheckTarget(const DiskIdentity& queued);
    // The same check for an identity, as the engine asks it when queueing a
    // task and before an automatic retry.
    Status Recheck(const DiskIdentity& queued) override;
    // The disk holding the system partition, for local mode's boot code:
    // refused unless it is known, answers as the same disk and has an MBR
    // layout (a GPT disk has no boot-code area that local mode writes).
    Result<SystemBootDisk> SystemDiskForBootCode();
    // That disk is still the system partition's, answers as the same disk
    // and still has an MBR layout: asked right before anything writes its
    // boot code.
    Status RecheckSystemBootDisk(const SystemBootDisk& disk);
    // The first `bytes` of the system disk (SystemDiskNumber), read only:
    // whose boot code it carries.
    Result<std::vector<std::uint8_t>> ReadSystemDiskStart(std::size_t bytes);

    // --- Operations ---
    // Each re-checks the target right before every tool call or write, ends
    // with the check's message when it fails, and fails for an empty slot; a
    // tool's failure comes back with the tool's text.
    Status FormatFirstPartition(const CheckedTarget& target, FileSystem file_system, const std::string& label);
    Status CreateEfiPartition(const CheckedTarget& target);
    Status DeletePartition(const CheckedTarget& target, int index);
    // mb < 0 shrinks by that many MB on `side`, mb > 0 grows by that many,
    // 0 grows into all free space on `side`.
    Status ResizePartition(const CheckedTarget& target, int index, int mb, ResizeSide side);
    Status InitDisk(const CheckedTarget& target);
    Status RemoveUDArea(const CheckedTarget& target);
    Status FormatUD(const CheckedTarget& target, const UDFormatOptions& options);
    Status AddFileToUD(const CheckedTarget& target, const std::string& file, bool extended,
                       const std::string& name_in_area);
    using UDProgress = std::function<void(void* owner, std::int64_t done, std::int64_t total)>;
    // Stops at the first file that fails; an empty list fails.
    Status AddFilesToUD(const CheckedTarget& target, const std::vector<std::string>& list, const UDProgress& progress,
                        void* owner, const std::string& target_folder, const std::string& base_folder);
    Status SetUDMenu(const CheckedTarget& target, const std::string& menu_file);
    Status ClearUD(const CheckedTarget& target);
    Result<std::int64_t> GetUDDataSize(int disk);
    Status ClearEfiPartition(const CheckedTarget& target);
    // index -1 is the disk's confirmed EFI partition (never the index-1
    // fallback); a partition that does not exist fails before anything runs.
    Status CopyToPartition(const CheckedTarget& target, int index, std::uint32_t timeout_ms,
                           const std::string& destination, const std::string& source);
    // Boot code from `file` into the disk's master boot record (index -1) or
    // a partition's boot sector.
    Status WriteBootRecord(const CheckedTarget& target, int index, const std::string& file);
    // Local mode only: the boot-code area of the system disk's MBR, and
    // nothing else of that disk.
    Status WriteSystemBootCode(const SystemBootDisk& disk, const std::string& code_file);

    // --- Event slots (wired by the work thread) ---
    // The destructive ones receive the target, so a tool wrapper never sees a
    // bare disk number it could be handed by mistake.
    std::function<Status(const CheckedTarget& target)> OnRemoveUD;
    std::function<Status(const CheckedTarget& target, const UDFormatOptions& options)> OnFbinstFormat;
    std::function<Status(const CheckedTarget& target, bool extended, const std::string& name_in_area,
                         const std::string& file)>
        OnFbinstAdd;
    std::function<Status(const CheckedTarget& target, const std::string& menu_file)> OnFbinstAddMenu;
    std::function<Status(const CheckedTarget& target)> OnFbinstClear;
    // Readers of the hidden area.
    std::function<Result<std::int64_t>(int disk)> OnFbinstDataSize;
    std::function<Result<std::vector<std::string>>(int disk)> OnFbinstList;
    std::function<Status(const CheckedTarget& target, FileSystem file_system, const std::string& label)>
        OnFormatPartition;
    std::function<Status(const CheckedTarget& target)> OnCreateEfiPartition;
    std::function<Status(const CheckedTarget& target)> OnInitDisk;
    std::function<Status(const CheckedTarget& target, int index, int mb, ResizeSide side)> OnResizePartition;
    // The partition tool's own operations, used directly and as fall-backs.
    std::function<Status(const CheckedTarget& target, int index)> OnDeletePartition;
    std::function<Status(const CheckedTarget& target, int index)> OnDeletePartitionFiles;
    std::function<Status(const CheckedTarget& target, int index, const std::string& source, const std::string& folder,
                         std::uint32_t timeout_ms)>
        OnCopyToPartition;
    std::function<Status(const CheckedTarget& target, int index, const std::string& file)> OnWriteBootRecord;
    std::function<Status(const SystemBootDisk& disk, const std::string& code_file)> OnWriteSystemBootCode;

    // --- Facts from elsewhere ---
    // The current branch's "UDSize" and "EFISize" in MB (update information).
    std::function<std::pair<std::int64_t, std::int64_t>()> BranchSizesMB;
    // Drives ("X:") that hold the system, its page files or this program, with why.
    std::function<std::vector<std::pair<std::string, ProtectedRole>>()> ProtectedDrives;
    // The system's own record of its system partition (HKLM\SYSTEM\Setup,
    // "SystemPartition": "\Device\HarddiskVolume1"); empty when it has none.
    std::function<std::string()> SystemPartitionRecord;
    // Windows version 6.0 or later (the volume copy path needs it).
    std::function<bool()> IsVistaOrLater;

    TPartitionManager& Partitions() { return partitions_; }
    IDiskPlatform& Platform() { return platform_; }

private:
    // The disk's EFI partition when it is a confirmed one (fit for clearing or
    // releasing), else null with the reason logged under `action`.
    PPartitionInfo ConfirmedEfiPartition(int disk, const char* action) const;
    // The target answers the check right now and the slot is wired.
    Status Ready(const CheckedTarget& target, bool slot, const char* operation) const;
    // The disks the system partition lies on, by the system's record and by
    // the active/EFI rule; fails when neither answers.
    Result<std::vector<int>> SystemPartitionDisks();
    CapacityFacts FactsOf(int disk);
    std::int64_t EfiBytes() const;
    std::int64_t UDBytes() const;

    IDiskPlatform& platform_;
    TPartitionManager& partitions_;
    mutable std::mutex lock_;
    std::vector<PDiskInfo> list_;  // ascending disk numbers
    bool list_changed_ = false;
};

}  // namespace kv
