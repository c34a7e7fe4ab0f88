/*
 * Connects the Windows application's configuration and disk subsystem to the engine, update
 * checker, local-boot and tool layers. Three private adapters, AppConfigView, DiskProbe and
 * UpdateHost, present TAppConfig and DiskSystem through the engine's interfaces. They mostly
 * forward each call and hold only references. The Make functions build objects and setup structs
 * from the config. The Wire and Install functions fill callbacks in KelvarinHooks, TDiskManager,
 * TDiskNotifier and the TWorkThread task bodies with lambdas that capture by reference. Every
 * captured object must therefore outlive the hooks and task bodies that use it.
 */
#include "shell/Program.h"

#include "base/os/OsFacts.h"
#include "disks/DiskNotifier.h"
#include "disks/DiskSystem.h"
#include "engine/TaskThread.h"
#include "engine/WorkThread.h"
#include "localboot/BCDEdit.h"
#include "localboot/LocalPEManager.h"
#include "localboot/MakeISOTask.h"
#include "localboot/OscdimgClass.h"
#include "shell/AppConfig.h"
#include "shell/Kelvarin.h"
#include "shell/ServiceSettings.h"
#include "shell/SevenZipClass.h"
#include "usbmaker/QemuClass.h"
#include "base/Fingerprint.h"
#include "base/Text.h"
#include "base/os/SystemUtil.h"
#include "base/Quote.h"
#include "disks/DiskManager.h"
#include "online/UpdateClass.h"
#include "online/UpdateClass_win.h"
#include "online/UpdateWiring.h"
#include "online/XunleiClass.h"

namespace kv {
namespace {

// Read and write view of TAppConfig for the engine; setters go through TAppConfig's own setter
// methods rather than assigning fields directly.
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
    // Major version 5 is the Windows 2000, XP and Server 2003 generation.
    bool Windows5() override { return Os().Version().major == 5; }
    std::string WebsiteAddress() override { return kv::WebsiteAddress(config_); }
    std::string ProbeAddress() override { return InternetProbeAddress(config_); }
    void SetBranch(const std::string& document) override { config_.SetBranch(document); }
    bool VerifyInstallation() override { return config_.VerifyInstallation(); }

private:
    // Held by reference, so the view must not outlive the config it was built from.
    TAppConfig& config_;
};

// Engine-facing disk checks backed by DiskSystem. Refresh ignores its flag and always refreshes
// the whole disk list.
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

// The configuration as the update checker sees it.
class UpdateHost final : public IUpdateHost {
public:
    // Either function may be empty: IsOnline then answers false and BranchNumber answers 0.
    UpdateHost(TAppConfig& config, std::function<bool()> online, std::function<int()> branch)
        : config_(config), online_(std::move(online)), branch_(std::move(branch)) {}
    bool OnlineEdition() override { return config_.OnlineEdition; }
    std::string Channel() override { return config_.Channel; }
    std::string PrimaryServer() override { return UpdateServerAddress(config_); }
    std::string FallbackServer() override { return UpdateFallbackAddress(config_); }
    bool IsOnline() override { return online_ && online_(); }
    std::string CachedDocument() override { return config_.Branch; }
    void SetCachedDocument(const std::string& text) override { config_.SetBranch(text); }
    std::string ProgramFile() override { return config_.ProgramFile(); }
    std::string ProgramDir() override { return config_.ProgramDir(); }
    std::string WorkDir() override { return config_.TempDir; }
    std::string ProgramVersion() override { return config_.ProgramVersion(); }
    bool StartedWithoutParams() override { return config_.Params().empty(); }
    int BranchNumber() override { return branch_ ? branch_() : 0; }
    bool VerifyFile(const std::string& path) override { return config_.VerifyFile(path); }
    void RecordFileHash(const std::string& path) override { config_.RecordFileHash(path); }
    // The int is cut to a byte, so 258 becomes 2; AppConfigView::DefaultMode reads that same byte
    // back through BootLayoutFromByte.
    void SetDefaultMode(int mode) override { config_.DefaultMode = static_cast<std::uint8_t>(mode); }
    // The online image and software lists land later; until then the
    // addresses only reach the log's debug level.
    void SetOnlineLists(const std::string&, bool, const std::string&) override {}
    // Include mode with an empty `names` extracts every item of the archive.
    Status Extract(const std::string& archive, const std::string& folder,
                   const std::vector<std::string>& names) override {
        return TSevenZipClass::Extract(config_, archive, folder, SelectMode::Include, names,
                                       ComponentArchivePassword(config_));
    }

private:
    TAppConfig& config_;
    std::function<bool()> online_;
    std::function<int()> branch_;
};

}  // namespace

// The engine is created first because the checker is built from
// ComponentDownloadsOf(*parts.engine).
OnlineParts MakeOnlineParts(TAppConfig& config, std::function<bool()> online, std::function<int()> branch_number) {
    OnlineParts parts;
    parts.engine = MakeXunleiClass(config.ProgramDir(), XunleiOptions{}.connections);
    parts.checker = std::make_unique<TUpdateClass>(std::make_unique<UpdateHost>(config, std::move(online),
                                                                                std::move(branch_number)),
                                                   MakeUpdateWeb(), MakeUpdateFiles(), MakeRealClock(),
                                                   ComponentDownloadsOf(*parts.engine));
    // The hook captures config by reference, so config must outlive the checker. The old file goes
    // quoted as the new program's single argument, and config.Cleanup runs as part of RunAndExit.
    parts.checker->OnRestartInto = [&config](const std::string& program, const std::string& old_file) {
        // The new program removes the old file it is given; this process ends here.
        RunAndExit(program, QuoteArg(old_file), [&config] { config.Cleanup(); });
    };
    return parts;
}

// Every hook captures engine and checker by reference, so both must outlive the hooks.
void WireOnlineHooks(KelvarinHooks& hooks, TXunleiClass& engine, TUpdateClass& checker) {
    hooks.IsDownloading = [&engine] { return engine.IsBusy(); };
    hooks.StopDownloadEngine = [&engine](std::function<void()> stopped) { kv::StopDownloadEngine(engine, std::move(stopped)); };
    hooks.UpdateServiceEnabled = [&checker] { return checker.ServiceEnabled(); };
    hooks.HasCompleteBranch = [&checker] { return checker.Facts().has_complete_branch; };
    hooks.ProgramUpdateDownloaded = [&checker] { return checker.ProgramUpdateApplied(); };
    hooks.NewVersion = [&checker] {
        const UpdateFacts facts = checker.Facts();
        KelvarinHooks::NewVersionFacts out;
        out.mandatory = facts.mandatory;
        out.version = facts.version;
        out.release_time = facts.release_time;
        out.release_notes = facts.release_notes;
        // Each history line is followed by CRLF: lines "a" and "b" give "a\r\nb\r\n", and an empty
        // history gives an empty string.
        for (const std::string& line : facts.history) out.changed_components += line + "\r\n";
        return out;
    };
    hooks.UpdateWindow = [&engine, &checker] {
        UpdateWindowSource source;
        source.Read = [&engine] {
            UpdateWindowState state;
            state.file_count = engine.FilesInBatch();
            // Progress is scaled down by 100, so 5000 gives 50.
            state.percent = engine.Progress() / 100;
            // File count and percent are read before the lock is taken; the current task's fields
            // are read together under the engine's lock.
            std::scoped_lock lock(engine.Lock());
            // With no current task, every task field of the state keeps its default.
            if (TMyDownTaskInfo* task = engine.CurrentTask()) {
                state.purpose = static_cast<std::uint8_t>(task->WindowPurpose);
                state.file_number = task->Number;
                // file_name stays at its default unless the task's owner is a TModuleItem.
                if (const TModuleItem* item = dynamic_cast<const TModuleItem*>(task->Owner)) state.file_name = item->Name;
                state.speed = task->Info.Speed;
                state.running = task->Info.State == xl::kStateDownloading;
                state.failed = task->ErrorCode != 0;
                state.error_code = task->ErrorCode;
            }
            return state;
        };
        source.Retry = [&engine] { engine.RetryFailed(); };
        source.StopAll = [&engine] { engine.StopAll(); };
        // The servers count as reachable whenever the update service is enabled.
        source.ServersReachable = [&checker] { return checker.ServiceEnabled(); };
        return source;
    };
}

void WireBranchSizes(TDiskManager& disks, TUpdateClass& checker) {
    disks.BranchSizesMB = [&checker] { return checker.BranchSizesMB(); };
}

std::unique_ptr<IEngineConfig> MakeEngineConfig(TAppConfig& config) { return std::make_unique<AppConfigView>(config); }

std::unique_ptr<IDiskProbe> MakeDiskProbe(DiskSystem& disks) { return std::make_unique<DiskProbe>(disks); }

LocalBoot::LocalBoot() = default;
LocalBoot::LocalBoot(LocalBoot&&) noexcept = default;
LocalBoot& LocalBoot::operator=(LocalBoot&&) noexcept = default;
// local_pe is reset before bcd because the local PE manager was built with a reference to *bcd.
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
    // local_pe keeps a reference to *parts.bcd. Moving parts on return moves only the unique_ptr,
    // so the referenced object stays in place.
    parts.local_pe = std::make_unique<TLocalPEManagerClass>(config.BackupDir, *parts.bcd, disks.Disks());
    return parts;
}

void WireLocalBoot(KelvarinHooks& hooks, TLocalPEManagerClass& local_pe) {
    hooks.PendingLocalTask = [&local_pe] { return local_pe.HasPendingTask(); };
    hooks.LocalModeInstalled = [&local_pe] { return local_pe.GetInstalled(); };
}

void InstallDiskRescan(DiskSystem& disks, TWorkThread& worker, std::function<void()> after_full_rescan) {
    worker.SetTaskBody(tkRefreshDisks, [&disks, after = std::move(after_full_rescan)](TTaskThread& task) {
        // A delayed task waits one second first. If WaitFor reports the cancel event, the task
        // ends without a rescan.
        if (task.Delayed && task.Worker.Clock().WaitFor(task.CancelEvent, 1000)) return;
        if (task.Terminated()) return;
        disks.Rescan();
        // The task is marked finished before the callback runs.
        task.Finish();
        // When Option is set, or the task was terminated during the rescan, after_full_rescan is
        // skipped.
        if (task.Option || task.Terminated()) return;
        if (after) after();
    });
}

ToolSetup MakeToolSetup(TAppConfig& config) {
    ToolSetup setup;
    setup.bin_dir = config.BinDir;
    setup.temp_dir = config.TempDir;
    setup.verify = [&config](const std::string& file) { return config.VerifyFile(file); };
    setup.extract = [&config](const std::string& archive, const std::string& folder) {
        // Exclude mode with an empty list extracts every item.
        return TSevenZipClass::Extract(config, archive, folder, SelectMode::Exclude, {},
                                       ComponentArchivePassword(config));
    };
    // Evaluated at each call rather than once at setup.
    setup.windows5 = [] { return Os().Version().major == 5; };
    return setup;
}

MakeISOSetup MakeISOTaskSetup(TAppConfig& config, TWorkThread& worker) {
    MakeISOSetup setup;
    setup.temp_dir = config.TempDir;
    setup.file_dir = config.FileDir;
    setup.custom_dir = config.CustomDir;
    setup.ex_tools_file = config.ExToolsFile;
    setup.driver_archive = config.DriverArchive;
    setup.delete_temp_dir = [&config] { config.DeleteTempDir(); };
    setup.verify_installation = [&config] { return config.VerifyInstallation(); };
    setup.verify_file = [&config](const std::string& file) { return config.VerifyFile(file); };
    // Each call gets its own archive object: tasks may extract side by side.
    setup.extract_ud = [&config](const std::vector<std::string>& excluded) {
        TSevenZipClass zip(config, ComponentArchivePassword(config));
        return zip.ExtractUD(excluded);
    };
    setup.extract_boot = [&config] {
        TSevenZipClass zip(config, ComponentArchivePassword(config));
        return zip.ExtractBoot();
    };
    setup.custom_files_current = [&config] {
        TSevenZipClass zip(config, ComponentArchivePassword(config));
        return zip.CustomFilesCurrent();
    };
    setup.extract_excluding = [&config](const std::string& archive, const std::string& folder,
                                        const std::vector<std::string>& excluded) {
        return TSevenZipClass::Extract(config, archive, folder, SelectMode::Exclude, excluded,
                                       ComponentArchivePassword(config));
    };
    // The statistics' feature report (type 2); the feature number is not
    // carried by the engine's statistics seam yet.
    setup.report_feature = [&worker](int) { worker.Statistics().QueueReport(2); };
    return setup;
}

void InstallMakeISO(TWorkThread& worker, MakeISOSetup setup, TOscdimgClass& oscdimg) {
    // setup is moved into the task body, while oscdimg is captured by reference and must outlive
    // the worker's use of it.
    worker.SetTaskBody(tkMakeISO, [setup = std::move(setup), &oscdimg](TTaskThread& task) {
        RunMakeISO(task, setup, oscdimg);
    });
}

void InstallSimulatedBoot(TWorkThread& worker, TQemuClass& qemu) {
    worker.SetTaskBody(tkSimulatedBoot, [&qemu](TTaskThread& task) { RunSimulatedBoot(task, qemu); });
}

void WireStickChecks(KelvarinHooks& hooks, DiskSystem& disks) {
    StickChecks& c = hooks.Sticks;
    c.system_drive_space = [&disks](std::int64_t bytes) { return disks.Disks().HasSystemDriveSpace(bytes); };
    c.disk_busy = [&disks](int disk) { return disks.Disks().IsDiskBusy(disk); };
    // Null partition entries and partitions without a drive path are skipped, so a disk with no
    // mounted partitions gives an empty list.
    c.disk_drives = [&disks](int disk) {
        std::vector<std::string> drives;
        for (const PPartitionInfo& p : disks.Partitions().Partitions(disk))
            if (p && !p->DrivePath.empty()) drives.push_back(p->DrivePath);
        return drives;
    };
    c.make_capacity = [&disks](int disk) { return disks.Disks().CheckMakeCapacity(disk); };
    c.no_target_reason = [&disks] { return disks.Disks().NoTargetReason(); };
}

// Both handlers do nothing while the worker is busy, so a device change during other work triggers
// no rescan.
void WireDiskNotifier(TDiskNotifier& notifier, TWorkThread& worker) {
    notifier.OnDeviceArrival = [&worker](TDiskNotifier&) {
        // The system announces a stick before its disk answers: look a second later.
        if (!worker.IsBusy()) worker.StartRefreshDisks(false, true);
    };
    notifier.OnDeviceRemoval = [&worker](TDiskNotifier&) {
        // A removal rescans at once, with a false second argument, unlike an arrival.
        if (!worker.IsBusy()) worker.StartRefreshDisks(false, false);
    };
}

}  // namespace kv
