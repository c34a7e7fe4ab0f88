#include "disks/DiskSystem.h"

#include <algorithm>

#include "base/Log.h"
#include "base/Text.h"
#include "engine/TaskThread.h"
#include "engine/WorkThread.h"

namespace kv {

std::string DeviceIdTail(const std::string& id) {
    const std::string t = Trim(id);
    const auto slash = t.find_last_of('\\');
    return slash == std::string::npos ? t : Trim(t.substr(slash + 1));
}

DiskSystem::DiskSystem(std::unique_ptr<IDiskPlatform> platform)
    : platform_(std::move(platform)), partitions_(*platform_), disks_(*platform_, partitions_) {}

bool DiskSystem::IsDiskBusy(int number) { return disks_.IsDiskBusy(number); }

bool DiskSystem::IsDiskPresent(const DiskIdentity& disk) {
    const auto now = IdentifyDisk(*platform_, disk.number);
    return now && disks_.IdentityOf(*now) == disk;
}

void DiskSystem::Refresh(bool) { disks_.Refresh(); }

bool DiskSystem::ListChanged() { return disks_.ListChanged(); }

void DiskSystem::RescanDisks(TTaskThread& task) {
    if (task.Delayed && task.Worker.Clock().WaitFor(task.CancelEvent, 1000)) return;
    if (task.Terminated()) return;
    std::vector<int> before;
    for (const PDiskInfo& d : disks_.List()) before.push_back(d->DiskNumber);
    if (disks_.Refresh()) {
        for (const PDiskInfo& d : disks_.List()) {
            if (partitions_.RefreshPartitions(d->DiskNumber) && Trim(d->DiskId).empty()) {
                for (const PPartitionInfo& p : partitions_.Partitions(d->DiskNumber)) {
                    if (p->DrivePath.empty()) continue;
                    d->DiskId = DeviceIdTail(platform_->ParentDeviceId(p->DrivePath));
                    break;
                }
            }
            // The first scan after start-up has nothing to compare with.
            d->IsNew = !before.empty() && std::find(before.begin(), before.end(), d->DiskNumber) == before.end();
            if (d->IsNew) LogInfo("new disk " + std::to_string(d->DiskNumber) + ": " + d->Name);
        }
    }
    task.Finish();
    if (task.Option || task.Terminated()) return;
    if (AfterFullRescan) AfterFullRescan();
}

void DiskSystem::InstallRescan(TWorkThread& worker) {
    worker.SetTaskBody(tkRefreshDisks, [this](TTaskThread& task) { RescanDisks(task); });
}

}  // namespace kv
