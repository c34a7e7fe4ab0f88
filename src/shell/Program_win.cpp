#include "shell/Program.h"

#include "base/os/OsFacts.h"
#include "disks/DiskNotifier.h"
#include "disks/DiskSystem.h"
#include "engine/TaskThread.h"
#include "engine/WorkThread.h"
#include "localboot/BCDEdit.h"
#include "localboot/LocalPEManager.h"
#include "shell/AppConfig.h"
#include "shell/Kelvarin.h"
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
    Status CheckTarget(const DiskIdentity& disk) override { return disks_.Disks().Recheck(disk); }
    void Refresh(bool) override { disks_.Disks().Refresh(); }
    bool ListChanged() override { return disks_.ListChanged(); }

private:
    DiskSystem& disks_;
};

}  // namespace

std::unique_ptr<IEngineConfig> MakeEngineConfig(TAppConfig& config) { return std::make_unique<AppConfigView>(config); }

std::unique_ptr<IDiskProbe> MakeDiskProbe(DiskSystem& disks) { return std::make_unique<DiskProbe>(disks); }

LocalBoot::LocalBoot() = default;
LocalBoot::LocalBoot(LocalBoot&&) noexcept = default;
LocalBoot& LocalBoot::operator=(LocalBoot&&) noexcept = default;
LocalBoot::~LocalBoot() {
    local_pe.reset();
    bcd.reset();
}

LocalBoot MakeLocalBoot(TAppConfig& config, DiskSystem& disks) {
    BcdEditSetup setup;
    // Used only where the system has no editor of its own (Windows XP).
    setup.shipped_editor = config.BinDir + "bcdedit.exe";
    setup.verify_shipped = [&config](const std::string& file) { return config.VerifyFile(file); };
    setup.loader_name = config.GrldrName;
    LocalBoot parts;
    parts.bcd = std::make_unique<TBCDEditClass>(disks.Disks(), std::move(setup));
    parts.local_pe = std::make_unique<TLocalPEManagerClass>(config.BackupDir, *parts.bcd, disks.Disks());
    return parts;
}

void WireLocalBoot(KelvarinHooks& hooks, TLocalPEManagerClass& local_pe) {
    hooks.PendingLocalTask = [&local_pe] { return local_pe.HasPendingTask(); };
    hooks.LocalModeInstalled = [&local_pe] { return local_pe.GetInstalled(); };
}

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
