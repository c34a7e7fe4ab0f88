#include "shell/Program.h"

#include "base/os/OsFacts.h"
#include "disks/DiskNotifier.h"
#include "disks/DiskSystem.h"
#include "engine/TaskThread.h"
#include "engine/WorkThread.h"
#include "shell/AppConfig.h"
#include "shell/ServiceSettings.h"

namespace kv {
namespace {

class AppConfigView final : public IEngineConfig {
public:
    explicit AppConfigView(TAppConfig& config) : config_(config) {}
    bool OnlineEdition() override { return config_.OnlineEdition; }
    bool BranchSet() override { return config_.BranchSet; }
    void SetBranchSet(bool value) override { config_.SetBranchSet(value); }
    bool VersionChanged() override { return config_.VersionChanged; }
    void SetVersionChanged(bool value) override { config_.SetVersionChanged(value); }
    // The setting is a byte from the update service; any number it may send
    // means a layout (an unknown one: no layout step).
    BootLayout DefaultMode() override { return BootLayoutFromByte(config_.DefaultMode); }
    int PEVersion() override { return config_.PEVersion; }
    bool HideDownInfoMsgBox() override { return config_.GetHideDownInfoMsgBox(); }
    bool InstallDamaged() override { return config_.InstallDamaged; }
    bool Windows5() override { return Os().Version().major == 5; }
    std::string WebsiteAddress() override { return kv::WebsiteAddress(config_); }
    std::string ProbeAddress() override { return InternetProbeAddress(config_); }
    void SetBranch(const std::string& document) override { config_.SetBranch(document); }
    bool VerifyInstallation() override { return config_.VerifyInstallation(); }

private:
    TAppConfig& config_;
};

class DiskProbe final : public IDiskProbe {
public:
    explicit DiskProbe(DiskSystem& disks) : disks_(disks) {}
    bool IsDiskBusy(int number) override { return disks_.IsDiskBusy(number); }
    bool IsDiskPresent(const DiskIdentity& disk) override { return disks_.IsDiskPresent(disk); }
    void Refresh(bool) override { disks_.Disks().Refresh(); }
    bool ListChanged() override { return disks_.ListChanged(); }

private:
    DiskSystem& disks_;
};

}  // namespace

std::unique_ptr<IEngineConfig> MakeEngineConfig(TAppConfig& config) { return std::make_unique<AppConfigView>(config); }

std::unique_ptr<IDiskProbe> MakeDiskProbe(DiskSystem& disks) { return std::make_unique<DiskProbe>(disks); }

void InstallDiskRescan(DiskSystem& disks, TWorkThread& worker, std::function<void()> after_full_rescan) {
    worker.SetTaskBody(tkRefreshDisks, [&disks, after = std::move(after_full_rescan)](TTaskThread& task) {
        if (task.Delayed && task.Worker.Clock().WaitFor(task.CancelEvent, 1000)) return;
        if (task.Terminated()) return;
        disks.Rescan();
        task.Finish();
        if (task.Option || task.Terminated()) return;
        if (after) after();
    });
}

void WireDiskNotifier(TDiskNotifier& notifier, TWorkThread& worker) {
    notifier.OnDeviceArrival = [&worker](TDiskNotifier&) {
        // The system announces a stick before its disk answers: look a second later.
        if (!worker.IsBusy()) worker.StartRefreshDisks(false, true);
    };
    notifier.OnDeviceRemoval = [&worker](TDiskNotifier&) {
        if (!worker.IsBusy()) worker.StartRefreshDisks(false, false);
    };
}

}  // namespace kv
