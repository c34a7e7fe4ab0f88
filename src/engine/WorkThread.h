#pragma once
// TWorkThread: the program's one background coordinator. It keeps the queue
// of tasks and starts them (newest first, each after the previous one entered
// its body), reaps ended ones, tracks the network and turns it into the
// status line, relays and animates progress, and on the main thread hands the
// end of every task to the window's handler of that kind. Windows-free; the
// Windows parts (Network List Manager, probe, configuration adapter) come
// through the seams of EngineSeams.h.
//
// Threads: launchers, TaskFinished and every window event run on the main
// thread (the dispatcher's); Execute, CheckNetwork and AnimateProgress on the
// work thread. TaskLock guards TaskList and Progress and is never held while
// waiting for the main thread.
//
// Pace: while a task is queued or running, a download is busy or progress
// creeps, a pass runs every 10 ms. With none of these the loop waits for
// its wake event until the next network check is due (at most a second):
// launchers, progress reports, the stop request and the download engine
// (given new work) set it, so new work never waits for the second to end. The network facts are asked at most
// once a second.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "base/Thread.h"
#include "engine/EngineSeams.h"
#include "engine/Progress.h"
#include "engine/TaskArgs.h"
#include "engine/TaskKinds.h"
#include "engine/TaskThread.h"

namespace kv {

// What the status line says about the network and the update service.
enum class NetStatus : std::uint8_t {
    None = 0,               // nothing checked yet
    Checking = 1,           // probing the internet
    FetchingUpdates = 2,    // online, the update check runs
    AllFeatures = 3,        // online, the update service answered
    OfflineBackupOnly = 4,  // offline, components not found complete (shown in red)
    OfflineLocal = 5,       // offline, the components are complete
    ComponentsComplete = 6, // a complete edition: no network needed
    ServiceDown = 7,        // the update service is unreachable or switched off
};

// The objects the work thread owns. Unset seams get harmless defaults
// (real clock, no network, no statistics) so a partial program still runs.
struct EngineParts {
    std::unique_ptr<IEngineConfig> config;
    std::unique_ptr<IClock> clock;
    std::unique_ptr<IDiskProbe> disks;
    std::unique_ptr<IUpdateChecker> updater;
    std::unique_ptr<IStatistics> statistics;
    std::unique_ptr<INetworkInfo> network;
    std::unique_ptr<IInternetProbe> probe;
    std::unique_ptr<IDownloadPump> downloads;
    ProgressTextCodec ansi;
};

// The window's handlers; each is called on the main thread, unset ones are skipped.
struct WorkThreadEvents {
    std::function<void(TTaskThread&)> OnDisksRefreshed;
    std::function<void()> OnStartupProbeDone;
    std::function<void(TTaskThread&)> OnUSBSpaceRestored, OnUSBMade, OnUSBUpgraded;
    std::function<void(ProgressTarget target)> OnLocalModeInstalled, OnLocalModeRemoved;
    std::function<void(bool confirmed)> OnUpgradePrepared;
    std::function<void()> OnSimulatedBootEnded, OnCustomMenuEnded, OnComputerChecked;
    std::function<void(TTaskKind)> OnReinstallBackupDone;
    std::function<void()> OnReinstallDownloadCancelled;
    std::function<void(TTaskKind)> OnUserDataDone, OnRestorePointDone;
    std::function<void(ProgressTarget target)> OnImagesFound;
    std::function<void(const std::vector<std::string>&)> OnImageAnalysed;
    std::function<void(bool complete)> OnComponentsDownloaded;
    std::function<void()> OnDismPrepared, OnISOMade, OnDataTransferred, OnSoftwareListLoaded;
    std::function<void(TTaskThread&)> OnSoftwareIconLoaded;
    std::function<void(const ProgressRecord&)> OnProgressChanged;
    std::function<void(NetStatus code)> OnNetStatus;
    std::function<void()> OnNewVersion;
    // The download engine's events by the download's category (the show flag
    // of its task: 1 the update window, 2 the reinstall window, 5 the
    // software page); raised on the main thread.
    std::function<void(int category)> OnDownloadVerified, OnDownloadFailed, OnDownloadFinished, OnDownloadStateChanged;
    std::function<void(int category, bool accepted)> OnDownloadCompleted;
    std::function<void()> OnDownloadEngineStopped;
    // Shows the component notice (false) or asks whether to download (true);
    // an accepted download sets UpdateWatch.
    std::function<void(bool ask)> AskForComponents;
    std::function<void()> HideMainWindow;
};

using TaskBody = std::function<void(TTaskThread&)>;

// The status line's texts by code; "" for None.
const char* NetStatusText(NetStatus code);

class TWorkThread {
public:
    TWorkThread(Dispatcher& main_thread, EngineParts parts);
    // Stops the loop (serving the main thread meanwhile) and cancels every task.
    ~TWorkThread();
    TWorkThread(const TWorkThread&) = delete;
    TWorkThread& operator=(const TWorkThread&) = delete;

    WorkThreadEvents Events;  // bound by the window before SetRunning(true)

    // Replaces the body of a kind (the later features install theirs here).
    void SetTaskBody(TTaskKind kind, TaskBody body);

    // --- Launchers (main thread) ---
    TTaskThread& StartRefreshDisks(bool full, bool delayed);
    TTaskThread& StartStartupProbe();
    TTaskThread& StartRestoreUSBSpace(const DiskIdentity& disk);
    TTaskThread& StartMakeUSB(const MakeUSBArgs& args);
    TTaskThread& StartUpgradeUSB(const DiskIdentity& disk, bool extend_efi, const std::string& client_id);
    TTaskThread& StartInstallLocalMode(const InstallLocalModeArgs& args);
    // The PE entry for a pending task, on the Windows volume, as the default
    // with a 5-second menu. Null when no volume holds the Windows directory.
    TTaskThread* StartInstallLocalModeForRestore(ProgressTarget target, const std::string& windows_volume);
    TTaskThread& StartUninstallLocalMode(ProgressTarget target, std::uint8_t flag);
    TTaskThread& StartSimulatedBootDisk(const DiskIdentity& disk, std::uint8_t emulator_mode);
    TTaskThread& StartSimulatedBootISO(const std::string& iso_path, std::uint8_t emulator_mode);
    TTaskThread& StartCheckUpdate(bool quiet);
    TTaskThread& StartCustomBootMenu();
    TTaskThread& StartPrepareUpgradeUSB(const DiskIdentity& disk, const std::string& device_caption);
    TTaskThread& StartCheckComputer();
    TTaskThread& StartQuickSystemBackup();
    TTaskThread& StartBackupUserDataBeforeReinstall(std::uint8_t items);
    TTaskThread& StartCancelReinstallDownload();
    TTaskThread& StartBackupUserData(std::uint8_t items, ProgressTarget target);
    TTaskThread& StartBackupSystem(const BackupSystemArgs& args);
    TTaskThread& StartRestoreSystem(const std::string& image_file, BackupType type, int index);
    TTaskThread& StartDeleteRestorePoint(const std::string& restore_point);
    TTaskThread& StartEditRestorePoint(const std::string& restore_point, const std::string& description);
    TTaskThread& StartSearchLocalImages(const std::vector<std::string>& patterns, ProgressTarget target,
                                        std::uint8_t flag);
    TTaskThread& StartAnalyseLocalImage(const std::string& image_path);
    TTaskThread& StartDownloadAllComponents(bool ask_first);
    TTaskThread& StartPrepareDism();
    TTaskThread& StartMakeISO(const std::string& iso_path);
    TTaskThread& StartTransferUserData(const std::string& path, std::uint8_t flag);
    TTaskThread& StartLoadSoftwareList();
    TTaskThread& StartDownloadSoftwareIcon(const std::string& software_item);

    // --- Other operations ---
    // on: starts the loop; off: stops it (serving the main thread while it
    // waits), aborts the update checker's transfers and cancels every task.
    void SetRunning(bool on);
    bool Running() const { return running_; }
    bool IsBusy();
    // Cancels the tasks whose kind bit is in mask (all when 0), waits until
    // they ended and removes them. On the main thread it keeps serving the
    // dispatcher while it waits, so a task blocked in Finish can end.
    void CancelTasks(std::uint32_t mask);
    bool CanGoOnline();
    void SetNetStatus(kv::NetStatus code);
    void AskForComponents(bool ask);
    // The update checker found something new: while an update check watches
    // (UpdateWatch) and nothing else works, the status line says so and the
    // window offers the update. From any thread.
    void UpdaterNotice();
    // Raises a window event on the main thread without waiting for it
    // (skipped while the loop is being stopped, dropped once this object is
    // gone); for the download engine's wiring.
    void RaiseOnMain(std::function<void(WorkThreadEvents&)> fn);

    // One pass of the loop without the 10 ms wait (Execute repeats it).
    void RunPass();
    // How long the loop may wait after a pass: kPassMs while there is work
    // (a task, a busy download, creeping progress), else until the next
    // network check is due (any wake ends the wait early).
    std::uint32_t NextPassDelay();
    static constexpr std::uint32_t kPassMs = 10;
    static constexpr std::uint32_t kNetworkCheckMs = 1000;
    void CheckNetwork();
    void OnInternetState(bool online);
    void RelayProgress(TTaskThread* task, const ProgressRecord& record);
    void AnimateProgress();
    // Main thread, through a task's Finish.
    void TaskFinished(TTaskThread& task);

    // --- State read by tasks and the window ---
    std::string ErrorText;                 // main thread: the result of the task that just ended
    std::atomic<bool> ComponentsMissing{false};
    std::atomic<bool> UpdateWatch{false};
    std::atomic<bool> Online{false};
    std::atomic<bool> NetConnected{false};
    kv::NetStatus NetStatus() const { return net_status_; }
    std::uint8_t DiskRetries() const { return disk_retries_; }
    ProgressRecord ProgressCopy();
    std::size_t TaskCount();
    struct TaskSummary {
        TTaskKind kind;
        bool option;
        bool started;
        std::uint8_t attempt;
        bool delayed;
    };
    // The queue as it is now, oldest first (for the log and the tests).
    std::vector<TaskSummary> SnapshotTasks();
    // True while the work loop is being stopped.
    bool Terminating() const { return loop_.StopRequested(); }

    // --- Owned parts, for the tasks ---
    Dispatcher& MainThread() { return main_; }
    IEngineConfig& Config() { return *parts_.config; }
    IClock& Clock() { return *parts_.clock; }
    IDiskProbe& Disks() { return *parts_.disks; }
    IUpdateChecker& Updater() { return *parts_.updater; }
    IStatistics& Statistics() { return *parts_.statistics; }
    IDownloadPump& Downloads() { return *parts_.downloads; }
    const ProgressTextCodec& Ansi() const { return parts_.ansi; }
    std::uint64_t NextSeq() { return ++seq_; }
    const TaskBody& BodyOf(TTaskKind kind) const { return bodies_[kind]; }

private:
    TTaskThread& Queue(TTaskKind kind, const std::function<void(TTaskThread&)>& setup);
    void Execute();
    void ClearProgress();
    void MakeUSBFinished(TTaskThread& task);
    template <class F, class... A>
    void Raise(const F& event, A&&... args);

    Dispatcher& main_;
    // Before the parts: the download engine may wake the loop while it ends.
    Event wake_{Event::Mode::AutoReset};
    EngineParts parts_;
    TaskBody bodies_[kTaskKindCount];

    std::mutex task_lock_;  // TaskLock: task_list_ and progress_
    std::vector<std::unique_ptr<TTaskThread>> task_list_;
    ProgressRecord progress_;
    std::uint32_t last_step_tick_ = 0;

    Thread loop_;
    bool running_ = false;
    std::atomic<std::uint64_t> seq_{0};

    std::uint32_t last_network_check_ = 0;
    bool network_checked_ = false;
    bool last_internet_answer_ = false;
    std::uint8_t last_reported_online_ = 255;
    std::mutex net_mutex_;  // OnInternetState comes from the probe's thread too
    std::atomic<kv::NetStatus> net_status_{kv::NetStatus::None};
    std::uint8_t disk_retries_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // watched by late probe answers
};

}  // namespace kv
