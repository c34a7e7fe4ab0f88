#pragma once
// The disk side as the make, upgrade and restore tasks use it: the target
// check, what the partition manager last read of the stick, and the disk
// manager's operations. MakeStickDisks gives the program's disk system in
// this shape; the step tests give a stick modelled in memory, so every fault
// of a step can be set up without a tool that changes the world's tables.
//
// Every operation that changes the stick takes the task's CheckedTarget and
// asks it again right before its tool or write (the disk manager does). All
// facts are of the task's own disk, by its number.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "disks/DiskDecisions.h"
#include "disks/DiskIdentity.h"
#include "disks/DiskManager.h"
#include "disks/PartitionLayout.h"
#include "disks/StickCodes.h"

namespace kv {

class DiskSystem;

class IStickDisks {
public:
    virtual ~IStickDisks() = default;

    // --- The target ---
    virtual Result<CheckedTarget> CheckTarget(const DiskIdentity& queued) = 0;
    virtual bool IsDiskBusy(int disk) = 0;

    // --- What the partition manager last read ---
    virtual bool RefreshPartitions(int disk) = 0;
    // The partition with that PartitionIndex, or none.
    virtual std::optional<TPartitionInfo> Partition(int disk, int index) = 0;
    virtual int PartitionCount(int disk) = 0;
    virtual std::optional<TPartitionInfo> EfiPartition(int disk) = 0;
    virtual std::int64_t EfiPartitionSize(int disk) = 0;
    virtual UpgradeCapacity CheckUpgradeCapacity(int disk) = 0;
    // The current branch's hidden-area and EFI sizes in MB.
    virtual std::pair<std::int64_t, std::int64_t> BranchSizesMB() = 0;
    // The identity of the stick made by this program on this disk only.
    virtual std::optional<StickIdentity> FindStickIdentity(int disk) = 0;

    // --- Operations on the target ---
    virtual Status CheckDiskVolumes(const CheckedTarget& target) = 0;
    virtual Status FormatUD(const CheckedTarget& target, const UDFormatOptions& options) = 0;
    virtual Status FormatFirstPartition(const CheckedTarget& target, FileSystem file_system,
                                        const std::string& label) = 0;
    virtual Status ResizePartition(const CheckedTarget& target, int index, int mb, ResizeSide side) = 0;
    virtual Status CreateEfiPartition(const CheckedTarget& target) = 0;
    virtual Status DeletePartition(const CheckedTarget& target, int index) = 0;
    virtual Status RemoveUDArea(const CheckedTarget& target) = 0;
    virtual Status ClearUD(const CheckedTarget& target) = 0;
    virtual Status ClearEfiPartition(const CheckedTarget& target) = 0;
    virtual Status ReleaseEfiPartition(const CheckedTarget& target) = 0;
    virtual Status SetUDMenu(const CheckedTarget& target, const std::string& menu_file) = 0;
    virtual Status AddFileToUD(const CheckedTarget& target, const std::string& file, bool extended,
                               const std::string& name_in_area) = 0;
    // Each file named by its path below `base_folder`, extended.
    virtual Status AddFilesToUD(const CheckedTarget& target, const std::vector<std::string>& files,
                                const std::string& base_folder) = 0;
    // index -1: the confirmed EFI partition. A tool that ran past its
    // time-out fails with code 258.
    virtual Status CopyToPartition(const CheckedTarget& target, int index, std::uint32_t timeout_ms,
                                   const std::string& destination, const std::string& source) = 0;
    // Runs `use` with the root ("X:\") of the partition while a letter for it
    // is held (its own, or a temporary one given back afterwards); fails
    // without running it when no letter can be had or the target is refused.
    virtual Status WithPartitionRoot(const CheckedTarget& target, int index,
                                     const std::function<void(const std::string& root)>& use) = 0;
    virtual Status WriteVolumeLabel(const CheckedTarget& target, const std::string& root,
                                  const std::string& label) = 0;
};

// The program's disk system in the tasks' shape; it must outlive the result.
std::unique_ptr<IStickDisks> MakeStickDisks(DiskSystem& disks);

}  // namespace kv
