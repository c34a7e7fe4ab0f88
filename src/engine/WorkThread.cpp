/*
 * Runs the engine's task loop. Launchers fill a TTaskThread through Queue, which checks any named
 * disk and appends the task to the list. One loop thread, started by SetRunning, then works in
 * passes: it starts queued tasks newest first, removes ended ones, pumps downloads and animates
 * progress. Between passes it sleeps a short pass time while work is pending, or else waits on
 * wake_ until the next network check is due. CheckNetwork turns system network facts and an
 * optional internet probe into online state and status texts, and starts an update check when the
 * machine comes online. TaskFinished raises the matching event for each ended task and may queue
 * another disk refresh or USB make attempt; progress and events reach the main thread through the
 * dispatcher, guarded by task_lock_ and the alive_ token.
 */
#include "engine/WorkThread.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/Log.h"
#include "base/Text.h"
#include "engine/MakeRetry.h"

namespace kv {
namespace {

// Milliseconds of steady_clock, truncated to 32 bits, so Now wraps after about 49.7 days; the loop
// compares times by unsigned subtraction, which stays right across the wrap.
class SteadyClock final : public IClock {
public:
    std::uint32_t Now() override {
        using namespace std::chrono;
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void Sleep(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // The result tells a signalled event from a timeout; Execute resets wake_ only when this
    // returns true.
    bool WaitFor(Event& event, std::uint32_t ms) override { return event.Wait(std::chrono::milliseconds(ms)); }
};

// Stand-ins for parts the program has not got yet. None of them pretends a
// success: no disk is present, the service is unreachable, the network is down.
class NoDisks final : public IDiskProbe {
public:
    bool IsDiskBusy(int) override { return false; }
    bool IsDiskPresent(const DiskIdentity&) override { return false; }
    // Every target is refused, so each disk task queued with these parts gets a TargetRefusal
    // before it runs.
    Status CheckTarget(const DiskIdentity&) override { return Status::Fail("目标磁盘已不存在，任务已停止。"); }
    void Refresh(bool) override {}
    // Always reports a change, so a refresh task raises OnDisksRefreshed at once and never
    // schedules a delayed retry.
    bool ListChanged() override { return true; }
};

// Reports the service disabled and nothing complete, so a finished update check always sets
// ServiceDown.
class NoUpdater final : public IUpdateChecker {
public:
    // Hands out its own recursive mutex, so callers that lock CheckLock still get a real lock.
    std::recursive_mutex& CheckLock() override { return lock_; }
    void Check(std::uint32_t, bool, std::uint8_t, std::uint8_t) override {}
    bool BasicComplete() override { return false; }
    bool RequestedComplete() override { return false; }
    bool ServiceEnabled() override { return false; }
    bool NewVersionAnnounced() override { return false; }
    bool WaitDownloadDone(Event&) override { return false; }
    std::string DocumentText() override { return {}; }
    void AbortTransfers() override {}

private:
    std::recursive_mutex lock_;
};

class NoStatistics final : public IStatistics {
public:
    void StartThreadOnce() override {}
    void QueueReport(int) override {}
    void SendMake(bool, UsbMode, const std::string&, const std::string&, int) override {}
    void SendLocalMode(bool, int, const std::string&) override {}
};

class NoNetwork final : public INetworkInfo {
public:
    NetworkFacts Query() override { return {}; }
};

class NoProbe final : public IInternetProbe {
public:
    bool Idle() override { return true; }
    // HasAddress turns true only after SetAddress with a non-empty text; with an empty probe
    // address CheckNetwork sets Checking and sets the address again on every probe round.
    bool HasAddress() override { return !address_.empty(); }
    void SetAddress(const std::string& address) override { address_ = address; }
    // Answers offline at once on the caller's thread; CheckNetwork's callback then posts
    // OnInternetState(false) to the main thread.
    void Start(std::function<void(bool)> done) override { done(false); }

private:
    std::string address_;
};

// Used when no configuration is supplied: online edition, Fbinst layout, PE version 3, nothing
// damaged and the installation verified; only the two flags are stored.
class DefaultConfig final : public IEngineConfig {
public:
    bool OnlineEdition() override { return true; }
    bool BranchSet() override { return branch_set_; }
    void SetBranchSet(bool value) override { branch_set_ = value; }
    bool VersionChanged() override { return version_changed_; }
    void SetVersionChanged(bool value) override { version_changed_ = value; }
    BootLayout DefaultMode() override { return BootLayout::Fbinst; }
    int PEVersion() override { return 3; }
    bool HideDownInfoMsgBox() override { return false; }
    bool InstallDamaged() override { return false; }
    bool Windows5() override { return false; }
    std::string WebsiteAddress() override { return {}; }
    std::string ProbeAddress() override { return {}; }
    void SetBranch(const std::string&) override {}
    bool VerifyInstallation() override { return true; }

private:
    bool branch_set_ = false;
    bool version_changed_ = false;
};

// Never busy and pumping nothing, so downloads never keep the loop at its short pass time.
struct NoDownloads final : IDownloadPump {
    void Pump() override {}
    bool IsBusy() override { return false; }
};

// The body of kind 0: the disk manager re-reads its list.
void RefreshDisksBody(TTaskThread& task) {
    // A delayed refresh first waits one second; a set CancelEvent ends that wait early and the
    // body returns without refreshing or calling Finish.
    if (task.Delayed && task.Worker.Clock().WaitFor(task.CancelEvent, 1000)) return;
    if (task.Terminated()) return;
    // Option holds !full from StartRefreshDisks, so a quick refresh passes true here.
    task.Worker.Disks().Refresh(task.Option);
    task.Finish();
}

}  // namespace

std::unique_ptr<IClock> MakeRealClock() { return std::make_unique<SteadyClock>(); }

// Maps each status to the text shown to the user; None, and any value outside the enumerators,
// gives an empty text.
const char* NetStatusText(NetStatus code) {
    switch (code) {
        case NetStatus::None: return "";
        case NetStatus::Checking: return "正在检测网络状态，请稍等";
        case NetStatus::FetchingUpdates: return "网络畅通，正在获取更新信息";
        case NetStatus::AllFeatures: return "网络畅通，可以使用全部功能";
        case NetStatus::OfflineBackupOnly: return "离线状态，仅文件备份还原可用";
        case NetStatus::OfflineLocal: return "离线状态，可以使用本地功能";
        case NetStatus::ComponentsComplete: return "全部组件完整";
        case NetStatus::ServiceDown: return "服务器正在维护，请稍后重试";
    }
    return "";
}

TWorkThread::TWorkThread(Dispatcher& main_thread, EngineParts parts) : main_(main_thread), parts_(std::move(parts)) {
    // Each part this class uses that arrives empty gets a fallback that reports nothing present,
    // done or connected, so later code calls the parts without null checks.
    if (!parts_.config) parts_.config = std::make_unique<DefaultConfig>();
    if (!parts_.clock) parts_.clock = MakeRealClock();
    if (!parts_.disks) parts_.disks = std::make_unique<NoDisks>();
    if (!parts_.updater) parts_.updater = std::make_unique<NoUpdater>();
    if (!parts_.statistics) parts_.statistics = std::make_unique<NoStatistics>();
    if (!parts_.network) parts_.network = std::make_unique<NoNetwork>();
    if (!parts_.probe) parts_.probe = std::make_unique<NoProbe>();
    if (!parts_.downloads) parts_.downloads = std::make_unique<NoDownloads>();
    // The download engine wakes the loop through wake_, so a new download is pumped without
    // waiting out the current idle delay.
    parts_.downloads->SetWake([this] { wake_.Set(); });
    // Only the disk refresh body is built in; other bodies are installed with SetTaskBody.
    bodies_[tkRefreshDisks] = &RefreshDisksBody;
}

TWorkThread::~TWorkThread() {
    // SetRunning(false) cancels tasks only if the loop was running; the second call covers a
    // thread that never started.
    SetRunning(false);
    CancelTasks(0);
}

void TWorkThread::SetTaskBody(TTaskKind kind, TaskBody body) { bodies_[kind] = std::move(body); }

template <class F, class... A>
void TWorkThread::Raise(const F& event, A&&... args) {
    // An event without a handler is skipped silently.
    if (event) event(std::forward<A>(args)...);
}

// ---------------------------------------------------------------- launchers

TTaskThread& TWorkThread::Queue(TTaskKind kind, const std::function<void(TTaskThread&)>& setup) {
    // The task is built and filled by setup before it joins the list, so the loop never sees a
    // half-filled task.
    auto task = std::make_unique<TTaskThread>(*this, kind);
    TTaskThread& ref = *task;
    if (setup) setup(ref);
    // A task that names a disk is checked as it is queued: a refused target
    // ends the task with its message before anything runs.
    if (ref.Disk) {
        if (Status target = parts_.disks->CheckTarget(*ref.Disk); !target) ref.TargetRefusal = target.error;
    }
    // Every task reports its end through TaskFinished.
    ref.OnFinished = [this](TTaskThread& t) { TaskFinished(t); };
    // Only kinds whose table entry says so relay progress; the others leave OnProgress empty.
    if (TaskKind(kind).relays_progress) {
        ref.OnProgress = [this](TTaskThread* t, const ProgressRecord& r) { RelayProgress(t, r); };
    }
    {
        std::scoped_lock lock(task_lock_);
        task_list_.push_back(std::move(task));
    }
    // Wakes the loop so the task starts on the next pass rather than after the idle wait.
    wake_.Set();
    // The reference stays valid while the task is in the list: the list holds unique_ptrs, so
    // moving them never moves the task.
    return ref;
}

TTaskThread& TWorkThread::StartRefreshDisks(bool full, bool delayed) {
    return Queue(tkRefreshDisks, [&](TTaskThread& t) {
        t.Option = !full;
        t.Delayed = delayed;
    });
}

TTaskThread& TWorkThread::StartStartupProbe() { return Queue(tkStartupProbe, nullptr); }

TTaskThread& TWorkThread::StartRestoreUSBSpace(const DiskIdentity& disk) {
    return Queue(tkRestoreUSBSpace, [&](TTaskThread& t) { t.Disk = disk; });
}

TTaskThread& TWorkThread::StartMakeUSB(const MakeUSBArgs& args) {
    return Queue(tkMakeUSB, [&](TTaskThread& t) {
        t.Disk = args.disk;
        t.UsbMode = args.usb_mode;
        t.Attempt = args.attempt;
        t.UDRetry = args.ud_retry;
        t.BusyRetry = args.busy_retry;
        // The client id is lowercased at queue time; retries copy it from the task, so every
        // attempt and its statistics carry the same form.
        t.ClientId = LowerAscii(args.client_id);
        t.BootLayout = args.boot_layout;
        t.ExtendEFI = args.extend_efi;
        t.FileSystem = args.file_system;
    });
}

TTaskThread& TWorkThread::StartUpgradeUSB(const DiskIdentity& disk, bool extend_efi, const std::string& client_id) {
    return Queue(tkUpgradeUSB, [&](TTaskThread& t) {
        t.Disk = disk;
        t.ExtendEFI = extend_efi;
        t.ClientId = LowerAscii(client_id);
    });
}

TTaskThread& TWorkThread::StartInstallLocalMode(const InstallLocalModeArgs& args) {
    // Generic task fields carry the arguments: LocalMode holds the timeout in seconds, LocalTexts
    // the password and hotkey, ByteArg1 the make-default flag.
    return Queue(tkInstallLocalMode, [&](TTaskThread& t) {
        t.Volume = args.volume;
        t.LocalFlag = args.boot_mode;
        t.Target = args.target;
        t.LocalMode = args.timeout_s;
        t.EntryName = args.entry_name;
        t.LocalTexts[0] = args.password;
        t.LocalTexts[1] = args.hotkey;
        t.ByteArg1 = args.make_default ? 1 : 0;
    });
}

TTaskThread* TWorkThread::StartInstallLocalModeForRestore(ProgressTarget target, const std::string& windows_volume) {
    // Without a Windows volume nothing is queued and nullptr is returned, which is why this
    // launcher returns a pointer while the others return references.
    if (windows_volume.empty()) return nullptr;
    InstallLocalModeArgs args;
    args.volume = windows_volume;
    // Fixed choices for the restore flow: a system-menu entry with a five-second timeout, made the
    // default entry.
    args.boot_mode = LocalBootMode::SystemMenu;
    args.target = target;
    args.timeout_s = 5;
    args.entry_name = "Kelvarin_WinPE";
    args.make_default = true;
    return &StartInstallLocalMode(args);
}

TTaskThread& TWorkThread::StartUninstallLocalMode(ProgressTarget target, std::uint8_t flag) {
    return Queue(tkUninstallLocalMode, [&](TTaskThread& t) {
        t.Target = target;
        t.UninstallFlag = flag;
    });
}

TTaskThread& TWorkThread::StartSimulatedBootDisk(const DiskIdentity& disk, std::uint8_t emulator_mode) {
    return Queue(tkSimulatedBoot, [&](TTaskThread& t) {
        t.Disk = disk;
        t.EmulatorMode = emulator_mode;
    });
}

TTaskThread& TWorkThread::StartSimulatedBootISO(const std::string& iso_path, std::uint8_t emulator_mode) {
    // Shares tkSimulatedBoot with the disk variant; this task has Path set and no Disk, so Queue
    // makes no target check.
    return Queue(tkSimulatedBoot, [&](TTaskThread& t) {
        t.Path = iso_path;
        t.EmulatorMode = emulator_mode;
    });
}

TTaskThread& TWorkThread::StartCheckUpdate(bool quiet) {
    return Queue(tkCheckUpdate, [&](TTaskThread& t) { t.Option = quiet; });
}

TTaskThread& TWorkThread::StartCustomBootMenu() { return Queue(tkCustomBootMenu, nullptr); }

TTaskThread& TWorkThread::StartPrepareUpgradeUSB(const DiskIdentity& disk, const std::string& device_caption) {
    return Queue(tkPrepareUpgradeUSB, [&](TTaskThread& t) {
        t.Disk = disk;
        t.DeviceCaption = device_caption;
    });
}

TTaskThread& TWorkThread::StartCheckComputer() {
    // This task always reports its progress to the reinstall target.
    return Queue(tkCheckComputer, [](TTaskThread& t) { t.Target = ProgressTarget::Reinstall; });
}

TTaskThread& TWorkThread::StartQuickSystemBackup() { return Queue(tkQuickSystemBackup, nullptr); }

TTaskThread& TWorkThread::StartBackupUserDataBeforeReinstall(std::uint8_t items) {
    return Queue(tkBackupUserDataBeforeReinstall, [&](TTaskThread& t) { t.Items = items; });
}

TTaskThread& TWorkThread::StartCancelReinstallDownload() { return Queue(tkCancelReinstallDownload, nullptr); }

TTaskThread& TWorkThread::StartBackupUserData(std::uint8_t items, ProgressTarget target) {
    return Queue(tkBackupUserData, [&](TTaskThread& t) {
        t.Items = items;
        t.Target = target;
    });
}

TTaskThread& TWorkThread::StartBackupSystem(const BackupSystemArgs& args) {
    return Queue(tkBackupSystem, [&](TTaskThread& t) {
        // Path holds the target file, Path2 the description, ByteArg2 the compression level and
        // ByteArg3 the backup type.
        t.Path = args.target_file;
        t.Path2 = args.description;
        t.ByteArg2 = args.compression_level;
        t.ByteArg3 = static_cast<std::uint8_t>(args.type);
    });
}

TTaskThread& TWorkThread::StartRestoreSystem(const std::string& image_file, BackupType type, int index) {
    return Queue(tkRestoreSystem, [&](TTaskThread& t) {
        t.Path = image_file;
        t.ByteArg2 = static_cast<std::uint8_t>(type);
        t.ImageIndex = index;
    });
}

TTaskThread& TWorkThread::StartDeleteRestorePoint(const std::string& restore_point) {
    return Queue(tkDeleteRestorePoint, [&](TTaskThread& t) { t.RestorePoint = restore_point; });
}

TTaskThread& TWorkThread::StartEditRestorePoint(const std::string& restore_point, const std::string& description) {
    return Queue(tkEditRestorePoint, [&](TTaskThread& t) {
        t.RestorePoint = restore_point;
        t.Path2 = description;
    });
}

TTaskThread& TWorkThread::StartSearchLocalImages(const std::vector<std::string>& patterns, ProgressTarget target,
                                                 std::uint8_t flag) {
    return Queue(tkSearchLocalImages, [&](TTaskThread& t) {
        // Only the extension of each pattern ("*.wim" -> ".wim") is kept.
        for (const std::string& p : patterns) {
            // A pattern without a dot adds nothing, and "*.tar.gz" keeps only ".gz".
            const std::size_t dot = p.rfind('.');
            if (dot != std::string::npos) t.Extensions.push_back(p.substr(dot));
        }
        t.Target = target;
        t.SearchFlag = flag;
    });
}

TTaskThread& TWorkThread::StartAnalyseLocalImage(const std::string& image_path) {
    return Queue(tkAnalyseLocalImage, [&](TTaskThread& t) { t.Path = image_path; });
}

TTaskThread& TWorkThread::StartDownloadAllComponents(bool ask_first) {
    return Queue(tkDownloadAllComponents, [&](TTaskThread& t) { t.Option = ask_first; });
}

TTaskThread& TWorkThread::StartPrepareDism() { return Queue(tkPrepareDism, nullptr); }

TTaskThread& TWorkThread::StartMakeISO(const std::string& iso_path) {
    return Queue(tkMakeISO, [&](TTaskThread& t) { t.Path = iso_path; });
}

TTaskThread& TWorkThread::StartTransferUserData(const std::string& path, std::uint8_t flag) {
    return Queue(tkTransferUserData, [&](TTaskThread& t) {
        t.Path = path;
        t.ByteArg1 = flag;
        // Transfers always report to the user-data target.
        t.Target = ProgressTarget::UserData;
    });
}

TTaskThread& TWorkThread::StartLoadSoftwareList() { return Queue(tkLoadSoftwareList, nullptr); }

TTaskThread& TWorkThread::StartDownloadSoftwareIcon(const std::string& software_item) {
    return Queue(tkDownloadSoftwareIcon, [&](TTaskThread& t) { t.SoftwareItem = software_item; });
}

// ---------------------------------------------------------------- running

void TWorkThread::SetRunning(bool on) {
    // Asking for the current state does nothing, so repeated stops are harmless.
    if (on == running_) return;
    running_ = on;
    if (on) {
        // Execute runs on the loop thread until a stop is requested.
        const Status status = loop_.Start([this] { Execute(); });
        if (!status) {
            LogError("work thread did not start: " + status.error);
            // Resetting the flag lets a later SetRunning(true) try to start again.
            running_ = false;
        }
        return;
    }
    loop_.RequestStop();
    // The stop request alone does not end a wait on wake_; setting the event cuts the idle wait
    // short so the loop sees the request.
    wake_.Set();
    // The loop may be inside a relay that waits for the main thread; waiting
    // through the dispatcher lets that relay finish instead of deadlocking.
    main_.WaitFor(loop_);
    // Runs only after the loop has ended, so no pass starts a task while transfers are aborted and
    // all tasks cancelled.
    parts_.updater->AbortTransfers();
    CancelTasks(0);
}

void TWorkThread::Execute() {
    // A set branch whose installation fails verification is cleared before the first pass, so
    // going offline then reports OfflineBackupOnly rather than OfflineLocal.
    if (parts_.config->BranchSet() && !parts_.config->VerifyInstallation()) parts_.config->SetBranchSet(false);
    while (!loop_.StopRequested()) {
        RunPass();
        const std::uint32_t delay = NextPassDelay();
        // With work pending the loop sleeps the fixed pass time and ignores wake_; when idle it
        // waits on wake_, which a new task, download or progress step ends early.
        if (delay <= kPassMs) {
            parts_.clock->Sleep(kPassMs);
        } else if (parts_.clock->WaitFor(wake_, delay)) {
            // A real wait consumed the signal already; a test clock's does not.
            wake_.Reset();
        }
    }
    // Runs on the loop thread after its last pass.
    parts_.network->EndThread();
}

// Returns kPassMs while a task is listed, animated progress still creeps, downloads are busy or
// the network was never checked. Otherwise it returns the time left until the next network check,
// never less than kPassMs: were checks 1000 ms apart with 300 ms gone, the wait would be 700 ms.
std::uint32_t TWorkThread::NextPassDelay() {
    {
        std::scoped_lock lock(task_lock_);
        if (!task_list_.empty()) return kPassMs;
        if (KindAnimatesProgress(static_cast<TTaskKind>(progress_.kind)) && ProgressCreeps(progress_)) return kPassMs;
    }
    if (parts_.downloads->IsBusy()) return kPassMs;
    if (!network_checked_) return kPassMs;
    const std::uint32_t since = parts_.clock->Now() - last_network_check_;
    // The unsigned subtraction keeps since right across the 32-bit wrap of Now.
    return since >= kNetworkCheckMs ? kPassMs : std::max(kPassMs, kNetworkCheckMs - since);
}

void TWorkThread::RunPass() {
    // Checked first each pass; it returns at once unless a check is due.
    CheckNetwork();
    {
        std::scoped_lock lock(task_lock_);
        // Newest first; each start waits until the task entered its Execute
        // (or its thread died), so tasks never overtake each other's start.
        for (std::size_t i = task_list_.size(); i-- > 0;) {
            TTaskThread& task = *task_list_[i];
            if (!task.Started()) {
                task.Start();
                task.StartGate().Wait();
            } else if (task.Ended()) {
                // Erasing at i is harmless in this backward walk: only indexes already visited
                // shift down.
                task_list_.erase(task_list_.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    // Outside TaskLock: the engine raises its events with its own lock held.
    parts_.downloads->Pump();
    AnimateProgress();
}

bool TWorkThread::IsBusy() {
    std::scoped_lock lock(task_lock_);
    return std::any_of(task_list_.begin(), task_list_.end(), [](const std::unique_ptr<TTaskThread>& t) {
        // Queued tasks that have not started do not make the thread busy, nor do kinds the table
        // leaves out.
        return t->Started() && KindMakesBusy(t->Kind) && !t->Ended();
    });
}

void TWorkThread::CancelTasks(std::uint32_t mask) {
    // A mask of 0 selects every task; otherwise a task is selected when its kind's bit is set in
    // the mask.
    auto selected = [mask](const TTaskThread& t) { return mask == 0 || (mask & KindBit(t.Kind)) != 0; };
    for (;;) {
        bool all_ended = true;
        {
            std::scoped_lock lock(task_lock_);
            for (const auto& t : task_list_) {
                if (!selected(*t)) continue;
                // Cancel is repeated each round until the task has ended.
                t->Cancel();
                if (!t->Ended()) all_ended = false;
            }
        }
        if (all_ended) break;
        // A cancelled task may be waiting in Finish or another main-thread
        // call; serving the queue here lets it return and end.
        if (main_.IsMainThread()) main_.RunPending();
        // Polls every 10 ms through the clock, so a test clock can drive the wait.
        parts_.clock->Sleep(10);
    }
    std::vector<std::unique_ptr<TTaskThread>> removed;
    {
        std::scoped_lock lock(task_lock_);
        for (auto it = task_list_.begin(); it != task_list_.end();) {
            // Only ended tasks are removed; a selected task queued after the wait above finished
            // stays in the list.
            if (selected(**it) && (*it)->Ended()) {
                removed.push_back(std::move(*it));
                it = task_list_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Destroyed outside the lock: a destructor joins its thread.
}

// Needs the online edition and either a confirmed internet answer or a system-level connection.
bool TWorkThread::CanGoOnline() { return parts_.config->OnlineEdition() && (Online || NetConnected); }

void TWorkThread::SetNetStatus(kv::NetStatus code) {
    // exchange swaps and compares in one step, so a repeated status raises no event, even when two
    // threads set it.
    if (net_status_.exchange(code) == code) return;
    main_.Invoke([this, code] { Raise(Events.OnNetStatus, code); });
}

void TWorkThread::AskForComponents(bool ask) {
    main_.Invoke([this, ask] { Raise(Events.AskForComponents, ask); });
}

void TWorkThread::UpdaterNotice() {
    // Ignored unless UpdateWatch is set, no busy task runs and the thread is not terminating.
    if (!UpdateWatch || IsBusy() || Terminating()) return;
    SetNetStatus(kv::NetStatus::AllFeatures);
    main_.Invoke([this] { Raise(Events.OnNewVersion); });
}

void TWorkThread::RaiseOnMain(std::function<void(WorkThreadEvents&)> fn) {
    if (Terminating() || !fn) return;
    // Posted, not waited for: the download engine raises its events with its
    // lock held, and the window's handlers read the engine.
    main_.Post([this, alive = std::weak_ptr<int>(alive_), fn = std::move(fn)] {
        // The weak pointer expires with alive_, so a call posted just before this object dies does
        // nothing.
        if (alive.lock()) fn(Events);
    });
}

// ---------------------------------------------------------------- network

void TWorkThread::CheckNetwork() {
    // The facts cost system calls (COM, WinINet): asked when a check is due
    // only, which is at most once a second.
    const std::uint32_t now = parts_.clock->Now();
    // The first call always queries; later ones wait until kNetworkCheckMs has passed since the
    // last check.
    if (network_checked_ && now - last_network_check_ < kNetworkCheckMs) return;
    const NetworkFacts facts = parts_.network->Query();
    // With a working list manager, both it and the system must report connected. Its internet
    // answer sets Online only on the first check or when that answer changes, so a probe result
    // written through OnInternetState is not overwritten every second.
    if (facts.has_list_manager && !facts.list_manager_failed) {
        NetConnected = facts.system_connected && facts.list_manager_connected;
        if (NetConnected) {
            if (!network_checked_ || facts.list_manager_internet != last_internet_answer_) {
                last_internet_answer_ = facts.list_manager_internet;
                Online = facts.list_manager_internet;
            }
        } else {
            Online = false;
        }
    } else {
        // Without a usable list manager only the system flag counts, and Online keeps its value.
        NetConnected = facts.system_connected;
    }
    // Offline editions skip the internet logic and report ComponentsComplete on every check.
    if (!parts_.config->OnlineEdition()) {
        SetNetStatus(kv::NetStatus::ComponentsComplete);
        network_checked_ = true;
        last_network_check_ = now;
        return;
    }
    if (!NetConnected || !facts.system_connected) {
        OnInternetState(false);
    } else if (Online) {
        OnInternetState(true);
    } else if (parts_.probe->Idle()) {
        if (!parts_.probe->HasAddress()) {
            // Checking is shown each time the address is still empty; SetNetStatus drops the
            // repeats.
            SetNetStatus(kv::NetStatus::Checking);
            parts_.probe->SetAddress(parts_.config->ProbeAddress());
        }
        // The answer comes on the probe's thread, possibly while the window
        // closes: it goes to the main thread, and only while this object lives.
        parts_.probe->Start([this, alive = std::weak_ptr<int>(alive_)](bool online) {
            main_.Post([this, alive, online] {
                if (alive.lock()) OnInternetState(online);
            });
        });
    }
    network_checked_ = true;
    last_network_check_ = now;
}

void TWorkThread::OnInternetState(bool online) {
    // Called on the loop thread from CheckNetwork and on the main thread for probe answers;
    // net_mutex_ keeps the two from interleaving.
    std::scoped_lock lock(net_mutex_);
    Online = online;
    const std::uint8_t state = online ? 1 : 0;
    // Only a change of state acts, so the update work and statistics start once for each move to
    // online.
    if (state == last_reported_online_) return;
    if (online) {
        SetNetStatus(kv::NetStatus::FetchingUpdates);
        // After a version change all components are downloaded, asking first; otherwise updates
        // are only checked, quietly.
        if (parts_.config->VersionChanged()) {
            StartDownloadAllComponents(true);
        } else {
            StartCheckUpdate(true);
        }
        parts_.statistics->StartThreadOnce();
        parts_.statistics->QueueReport(0);
    } else {
        SetNetStatus(parts_.config->BranchSet() ? kv::NetStatus::OfflineLocal : kv::NetStatus::OfflineBackupOnly);
    }
    last_reported_online_ = state;
}

// ---------------------------------------------------------------- progress

void TWorkThread::RelayProgress(TTaskThread* task, const ProgressRecord& record) {
    ProgressRecord copy;
    {
        std::scoped_lock lock(task_lock_);
        progress_ = record;
        // A call from a task starts a new step: the stamp and step_start record when and at which
        // position it began. Animation passes nullptr and keeps both.
        if (task) {
            progress_.stamp = parts_.clock->Now();
            // A zero stamp means "no running step"; a tick that happens to be 0 must not read as that.
            if (progress_.stamp == 0) progress_.stamp = 1;
            // A negative position starts the step at 0.
            progress_.step_start = static_cast<std::uint64_t>(std::max<std::int64_t>(record.position, 0));
        }
        copy = progress_;
    }
    // A new step may creep: the loop takes up its working pace.
    if (task) wake_.Set();
    // While terminating, the record is still stored but no event is sent to the main thread.
    if (Terminating()) return;
    main_.Invoke([this, copy] { Raise(Events.OnProgressChanged, copy); });
}

void TWorkThread::AnimateProgress() {
    ProgressRecord copy;
    {
        std::scoped_lock lock(task_lock_);
        if (!KindAnimatesProgress(static_cast<TTaskKind>(progress_.kind))) return;
        // AdvanceProgress reports whether it moved the record; a record that did not move sends
        // nothing.
        if (!AdvanceProgress(progress_, last_step_tick_, parts_.clock->Now())) return;
        copy = progress_;
    }
    // Relayed with nullptr, so the step's stamp and start stay and the loop is not woken again.
    RelayProgress(nullptr, copy);
}

ProgressRecord TWorkThread::ProgressCopy() {
    std::scoped_lock lock(task_lock_);
    return progress_;
}

std::size_t TWorkThread::TaskCount() {
    std::scoped_lock lock(task_lock_);
    return task_list_.size();
}

std::vector<TWorkThread::TaskSummary> TWorkThread::SnapshotTasks() {
    std::scoped_lock lock(task_lock_);
    std::vector<TaskSummary> out;
    for (const auto& t : task_list_) out.push_back({t->Kind, t->Option, t->Started(), t->Attempt, t->Delayed});
    return out;
}

void TWorkThread::ClearProgress() {
    std::scoped_lock lock(task_lock_);
    progress_ = ProgressRecord{};
}

// ---------------------------------------------------------------- end of a task

void TWorkThread::TaskFinished(TTaskThread& task) {
    // The task's error and component state are copied into the public fields before any event, so
    // handlers read this task's outcome.
    ErrorText = task.ErrorText;
    ComponentsMissing = task.ComponentsMissing;
    IUpdateChecker& updater = *parts_.updater;
    switch (task.Kind) {
        case tkRefreshDisks:
            // An unchanged list is looked at again with a delay up to three times: disk_retries_
            // goes 1, 2, 3, and the fourth unchanged result (3 > 2) is reported anyway, resetting
            // the count.
            if (parts_.disks->ListChanged() || disk_retries_ > 2) {
                disk_retries_ = 0;
                Raise(Events.OnDisksRefreshed, task);
            } else {
                // The system announces a new stick before its disk answers;
                // looking again a little later finds it.
                ++disk_retries_;
                StartRefreshDisks(false, true);
            }
            break;
        case tkStartupProbe: Raise(Events.OnStartupProbeDone); break;
        case tkRestoreUSBSpace:
            ClearProgress();
            Raise(Events.OnUSBSpaceRestored, task);
            break;
        case tkMakeUSB: MakeUSBFinished(task); break;
        case tkUpgradeUSB:
            if (!parts_.config->InstallDamaged()) {
                // A damaged installation sends no upgrade statistic; the event is raised either
                // way.
                parts_.statistics->SendMake(ErrorText.empty(), task.UsbMode, task.ClientId, ErrorText, 1);
            }
            ClearProgress();
            Raise(Events.OnUSBUpgraded, task);
            break;
        case tkInstallLocalMode:
            if (!parts_.config->InstallDamaged()) {
                // Installs made for the reinstall or system-backup flow are sent as type 2, all
                // others as type 1.
                const bool for_a_flow =
                    task.Target == ProgressTarget::Reinstall || task.Target == ProgressTarget::SystemBackup;
                parts_.statistics->SendLocalMode(ErrorText.empty(), for_a_flow ? 2 : 1, ErrorText);
            }
            ClearProgress();
            Raise(Events.OnLocalModeInstalled, task.Target);
            break;
        case tkUninstallLocalMode:
            ClearProgress();
            Raise(Events.OnLocalModeRemoved, task.Target);
            break;
        case tkSimulatedBoot: Raise(Events.OnSimulatedBootEnded); break;
        case tkCheckUpdate:
            // Offline or with the service disabled the status becomes ServiceDown; AllFeatures
            // needs no announced new version and both component sets complete; otherwise the
            // status is left as it was.
            if (!Online || !updater.ServiceEnabled()) {
                SetNetStatus(kv::NetStatus::ServiceDown);
            } else if (!updater.NewVersionAnnounced() && updater.BasicComplete() && updater.RequestedComplete()) {
                SetNetStatus(kv::NetStatus::AllFeatures);
            }
            break;
        case tkCustomBootMenu: Raise(Events.OnCustomMenuEnded); break;
        case tkPrepareUpgradeUSB:
            ClearProgress();
            Raise(Events.OnUpgradePrepared, task.ComponentsReady);
            break;
        case tkCheckComputer: Raise(Events.OnComputerChecked); break;
        // This kind raises no event.
        case tkVerifyDownload: break;
        case tkQuickSystemBackup:
        case tkBackupUserDataBeforeReinstall: Raise(Events.OnReinstallBackupDone, task.Kind); break;
        case tkCancelReinstallDownload: Raise(Events.OnReinstallDownloadCancelled); break;
        case tkBackupUserData:
        case tkRestoreUserData: Raise(Events.OnUserDataDone, task.Kind); break;
        case tkBackupSystem:
        case tkRestoreSystem:
        case tkDeleteRestorePoint:
        case tkEditRestorePoint: Raise(Events.OnRestorePointDone, task.Kind); break;
        case tkSearchLocalImages: Raise(Events.OnImagesFound, task.Target); break;
        case tkAnalyseLocalImage: Raise(Events.OnImageAnalysed, task.Results); break;
        case tkDownloadAllComponents: {
            const bool enabled = updater.ServiceEnabled();
            SetNetStatus(Online && enabled ? kv::NetStatus::AllFeatures : kv::NetStatus::ServiceDown);
            const bool complete_now = updater.BasicComplete() && updater.RequestedComplete();
            // A download that asked first (Option) reports only when components were not ready
            // before and are complete now; a download that did not ask always reports.
            if (!task.Option || (!task.ComponentsReady && complete_now)) {
                Raise(Events.OnComponentsDownloaded, task.ComponentsReady);
            }
            break;
        }
        case tkPrepareDism: Raise(Events.OnDismPrepared); break;
        case tkMakeISO:
            ClearProgress();
            Raise(Events.OnISOMade);
            break;
        case tkTransferUserData: Raise(Events.OnDataTransferred); break;
        case tkLoadSoftwareList: Raise(Events.OnSoftwareListLoaded); break;
        case tkDownloadSoftwareIcon: Raise(Events.OnSoftwareIconLoaded, task); break;
    }
}

void TWorkThread::MakeUSBFinished(TTaskThread& task) {
    // SendsMakeStatistic decides from the damage flag and the retry counters whether this attempt
    // is reported.
    if (SendsMakeStatistic(parts_.config->InstallDamaged(), task.BusyRetry, task.UDRetry)) {
        parts_.statistics->SendMake(ErrorText.empty(), task.UsbMode, task.ClientId, ErrorText,
                                    MakeStatisticType(task.BootLayout, task.ExtendEFI));
    }
    MakeOutcome outcome;
    outcome.windows5 = parts_.config->Windows5();
    outcome.default_layout = parts_.config->DefaultMode();
    outcome.usb_mode = task.UsbMode;
    outcome.boot_layout = task.BootLayout;
    outcome.extend_efi = task.ExtendEFI;
    outcome.retry_requested = task.RetryRequested;
    outcome.alt_layout_retry = task.AltLayoutRetry;
    outcome.ud_retry = task.UDRetry;
    outcome.busy_retry = task.BusyRetry;
    // Empty when no automatic retry applies to this outcome.
    const std::optional<MakeRetry> retry = DecideMakeRetry(outcome);
    // The stick is checked again before it is written a second time: a
    // different stick in the same port must not be formatted.
    Status target = task.Disk ? parts_.disks->CheckTarget(*task.Disk) : Status::Fail("no target disk");
    // A refused target only logs; the code below then ends the make as final and raises OnUSBMade.
    if (retry && !target) LogWarning("make USB: no automatic retry: " + target.error);
    if (retry && target) {
        LogInfo("make USB: automatic retry " + std::to_string(task.Attempt + 1) + " on disk " +
                std::to_string(task.Disk->number));
        // The next attempt is built from this task's fields, then changed by NextMakeAttempt
        // according to the chosen retry.
        MakeUSBArgs last;
        last.disk = *task.Disk;
        last.usb_mode = task.UsbMode;
        last.boot_layout = task.BootLayout;
        last.extend_efi = task.ExtendEFI;
        last.file_system = task.FileSystem;
        last.client_id = task.ClientId;
        last.attempt = task.Attempt;
        last.ud_retry = task.UDRetry;
        last.busy_retry = task.BusyRetry;
        StartMakeUSB(NextMakeAttempt(last, *retry));
        // Progress is kept for the new attempt, and OnUSBMade waits for the final one.
        return;
    }
    // Reached when no retry applies or the target check failed: progress clears and the window
    // gets the result.
    ClearProgress();
    Raise(Events.OnUSBMade, task);
}

}  // namespace kv
