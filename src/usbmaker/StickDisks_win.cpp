/*
 * Adapts the program's DiskSystem to IStickDisks so the stick tasks can run on the real disks.
 * Nearly every call is passed straight to the disk manager or the partition manager, which the
 * system is asked for afresh at each call. Partition records come back as copies in std::optional
 * rather than as the managers' handles. A few calls do work of their own: the sizes call falls
 * back to zero, the copy call lifts a time-out out of the thread's last error, and the
 * partition-root and volume-label calls make their own checks and Windows calls.
 */
#include "usbmaker/StickDisks.h"

#include <windows.h>

#include "base/Log.h"
#include "base/Win.h"
#include "base/os/Process.h"
#include "disks/DiskSystem.h"

namespace kv {
namespace {

// An empty handle becomes nullopt; otherwise the record it points to is copied into the optional,
// so the caller holds nothing of the manager's.
std::optional<TPartitionInfo> Copy(const PPartitionInfo& p) {
    if (!p) return std::nullopt;
    return *p;
}

class ProgramStickDisks final : public IStickDisks {
public:
    explicit ProgramStickDisks(DiskSystem& system) : system_(system) {}

    Result<CheckedTarget> CheckTarget(const DiskIdentity& queued) override { return disks().CheckTarget(queued); }
    bool IsDiskBusy(int disk) override { return disks().IsDiskBusy(disk); }

    bool RefreshPartitions(int disk) override { return parts().RefreshPartitions(disk); }
    std::optional<TPartitionInfo> Partition(int disk, int index) override { return Copy(parts().Items(disk, index)); }
    int PartitionCount(int disk) override { return parts().Count(disk); }
    std::optional<TPartitionInfo> EfiPartition(int disk) override { return Copy(disks().EfiPartition(disk)); }
    std::int64_t EfiPartitionSize(int disk) override { return disks().EfiPartitionSize(disk); }
    UpgradeCapacity CheckUpgradeCapacity(int disk) override { return disks().CheckUpgradeCapacity(disk); }
    // The disk manager's BranchSizesMB is tested for being set before it is called. An unset one
    // answers {0, 0}, which StickJob::Begin refuses with its sizes message.
    std::pair<std::int64_t, std::int64_t> BranchSizesMB() override {
        return disks().BranchSizesMB ? disks().BranchSizesMB() : std::pair<std::int64_t, std::int64_t>{0, 0};
    }
    std::optional<StickIdentity> FindStickIdentity(int disk) override { return disks().FindStickIdentity(disk); }

    Status CheckDiskVolumes(const CheckedTarget& target) override { return parts().CheckDiskVolumes(target); }
    Status FormatUD(const CheckedTarget& target, const UDFormatOptions& options) override {
        return disks().FormatUD(target, options);
    }
    Status FormatFirstPartition(const CheckedTarget& target, FileSystem file_system,
                                const std::string& label) override {
        return disks().FormatFirstPartition(target, file_system, label);
    }
    Status ResizePartition(const CheckedTarget& target, int index, int mb, ResizeSide side) override {
        return disks().ResizePartition(target, index, mb, side);
    }
    Status CreateEfiPartition(const CheckedTarget& target) override { return disks().CreateEfiPartition(target); }
    Status DeletePartition(const CheckedTarget& target, int index) override {
        return disks().DeletePartition(target, index);
    }
    Status RemoveUDArea(const CheckedTarget& target) override { return disks().RemoveUDArea(target); }
    Status ClearUD(const CheckedTarget& target) override { return disks().ClearUD(target); }
    Status ClearEfiPartition(const CheckedTarget& target) override { return disks().ClearEfiPartition(target); }
    Status ReleaseEfiPartition(const CheckedTarget& target) override { return disks().ReleaseEfiPartition(target); }
    Status SetUDMenu(const CheckedTarget& target, const std::string& menu_file) override {
        return disks().SetUDMenu(target, menu_file);
    }
    Status AddFileToUD(const CheckedTarget& target, const std::string& file, bool extended,
                       const std::string& name_in_area) override {
        return disks().AddFileToUD(target, file, extended, name_in_area);
    }
    Status AddFilesToUD(const CheckedTarget& target, const std::vector<std::string>& files,
                        const std::string& base_folder) override {
        // The disk manager's call takes more arguments than this interface offers. The empty
        // braces, nullptr and empty string fill them, and base_folder goes last.
        return disks().AddFilesToUD(target, files, {}, nullptr, "", base_folder);
    }
    Status CopyToPartition(const CheckedTarget& target, int index, std::uint32_t timeout_ms,
                           const std::string& destination, const std::string& source) override {
        // Only a failure that carries no code of its own is given the time-out code, and only
        // while the thread's last error still holds it. A success, or a failure with a code,
        // passes unchanged.
        Status copied = disks().CopyToPartition(target, index, timeout_ms, destination, source);
        // The partition tool's runner leaves a time-out in the thread's last
        // error as well; the task reads it from the answer.
        if (!copied && copied.code == 0 && ::GetLastError() == kWaitTimeoutCode) copied.code = kWaitTimeoutCode;
        return copied;
    }
    Status WithPartitionRoot(const CheckedTarget& target, int index,
                             const std::function<void(const std::string& root)>& use) override {
        // The checks run in order: the partition in what the partition manager last read, then a
        // leased letter, then that letter still showing the same partition. The target is asked
        // again last, right before `use` runs, and any failure returns without running it.
        const PPartitionInfo part = parts().Items(target.Number(), index);
        if (!part) return Status::Fail("disk " + std::to_string(target.Number()) + " has no partition " +
                                       std::to_string(index));
        // The lease is a local, so the letter stays held until this function returns, which covers
        // the whole of `use`.
        const DriveLease lease = parts().LeaseDrive(part);
        if (!lease) return Status::Fail("no drive letter for partition " + std::to_string(index));
        if (!parts().DriveShowsPartition(lease.Drive(), *part))
            return Status::Fail(lease.Drive() + " no longer shows partition " + std::to_string(index));
        if (Status s = target.Recheck(); !s) return s;
        use(lease.Drive() + "\\");
        return Status::Ok();
    }
    Status WriteVolumeLabel(const CheckedTarget& target, const std::string& root, const std::string& label) override {
        // A refused target returns its status before the volume is touched. A failed label write
        // logs the Windows error code and carries it in the failed status.
        if (Status s = target.Recheck(); !s) return s;
        if (!::SetVolumeLabelW(ToWide(root).c_str(), ToWide(label).c_str())) {
            const DWORD error = ::GetLastError();
            LogWarning("volume label of " + root + " not set: error " + std::to_string(error));
            return Status::Fail("volume label not set", error);
        }
        return Status::Ok();
    }

private:
    // Both accessors ask the system at each call; the class keeps no manager of its own.
    TDiskManager& disks() { return system_.Disks(); }
    TPartitionManager& parts() { return system_.Partitions(); }
    DiskSystem& system_;
};

}  // namespace

std::unique_ptr<IStickDisks> MakeStickDisks(DiskSystem& disks) { return std::make_unique<ProgramStickDisks>(disks); }

}  // namespace kv
