/*
 * Runs one task on its own thread and carries its result back to the main thread. Start stamps an
 * order number and launches Execute. Execute stamps its own number, opens the start gate, clears
 * the result and then either ends with the queued refusal or runs the component check and the
 * kind's body. Cancel can come from another thread: it requests a stop, sets CancelEvent and
 * AbortFlag, and runs the registered hooks, which are guarded by cancel_mutex_. Finish and
 * Synchronize marshal onto the main thread and do nothing once a stop was requested.
 */
#include "engine/TaskThread.h"

#include <cstdio>
#include <mutex>

#include "base/Log.h"
#include "engine/WorkThread.h"

namespace kv {

TTaskThread::TTaskThread(TWorkThread& worker, TTaskKind kind) : Worker(worker), Kind(kind) {}

TTaskThread::~TTaskThread() {
    // Cancelling before the join wakes a body that waits on CancelEvent, so the join cannot hang
    // on it.
    if (thread_.Joinable()) {
        Cancel();
        thread_.Join();
    }
}

bool TTaskThread::Start() {
    // Set before the thread exists, so from here Ended depends on the thread's state rather than
    // reporting "never started".
    started_ = true;
    StartSeq = Worker.NextSeq();
    const Status status = thread_.Start([this] { Execute(); });
    if (!status) {
        LogError("task " + std::string(TaskKind(Kind).name) + " did not start: " + status.error);
        // Opens the gate so the launcher loop waiting on StartGate does not freeze on a thread
        // that never ran.
        start_gate_.Set();
        return false;
    }
    // Opens the gate at thread end as well, in case the thread ends before Execute opens it.
    thread_.OnFinished([this] { start_gate_.Set(); });
    return true;
}

bool TTaskThread::Ended() const { return !started_ || !thread_.Joinable() || thread_.Finished(); }

bool TTaskThread::Terminated() const { return thread_.StopRequested(); }

void TTaskThread::Cancel() {
    thread_.RequestStop();
    CancelEvent.Set();
    AbortFlag = 1;
    // The hooks are copied under the lock and run outside it, so a hook may add or remove hooks
    // without deadlocking on the non-recursive mutex.
    std::vector<std::function<void()>> hooks;
    {
        std::scoped_lock lock(cancel_mutex_);
        for (auto& [id, fn] : cancel_hooks_) hooks.push_back(fn);
    }
    for (auto& fn : hooks) fn();
}

std::uint64_t TTaskThread::AddCancelHook(std::function<void()> fn) {
    std::scoped_lock lock(cancel_mutex_);
    // Ids start at 1 and are never reused, so removing an old id cannot drop a newer hook.
    const std::uint64_t id = ++next_hook_;
    cancel_hooks_.emplace_back(id, std::move(fn));
    return id;
}

void TTaskThread::RemoveCancelHook(std::uint64_t id) {
    std::scoped_lock lock(cancel_mutex_);
    std::erase_if(cancel_hooks_, [id](const auto& hook) { return hook.first == id; });
}

void TTaskThread::ReportStep(const std::string& text, std::int64_t start_percent, std::uint32_t duration_ms,
                             std::int64_t end_percent) {
    // stamp and step_start are left untouched here. Each call overwrites the one shared Progress
    // record that OnProgress receives by reference.
    Progress.target = static_cast<std::uint8_t>(Target);
    Progress.text = CutProgressText(text, Worker.Ansi());
    Progress.position = start_percent;
    Progress.step_end = end_percent;
    Progress.step_duration = duration_ms;
    if (OnProgress) OnProgress(this, Progress);
}

bool TTaskThread::WaitForDisk() {
    // Kinds without a disk get false at once.
    if (!Disk) return false;
    IClock& clock = Worker.Clock();
    IDiskProbe& disks = Worker.Disks();
    // Busy means another process holds the disk; a stick that never becomes
    // free must not hold the task forever.
    std::uint32_t waited = 0;
    // Polls every 100 ms and gives up after 600 waits. waited counts only those waits, so the wall
    // time can exceed 60 s.
    while (disks.IsDiskBusy(Disk->number)) {
        if (waited >= kDiskBusyLimitMs) {
            LogWarning("disk " + std::to_string(Disk->number) + " still busy after 60 s");
            ErrorText = "磁盘被其他程序占用，请关闭占用该磁盘的程序后重试";
            return false;
        }
        if (clock.WaitFor(CancelEvent, 100)) break;
        waited += 100;
    }
    // A cancel that broke the busy loop lands here, because Cancel requests the stop before it
    // sets CancelEvent.
    if (Terminated()) return false;
    bool present = false;
    // At most four probes with three one-second waits between them.
    for (int attempt = 0; attempt < 4; ++attempt) {
        present = disks.IsDiskPresent(*Disk);
        if (present || attempt == 3) break;
        if (clock.WaitFor(CancelEvent, 1000)) break;
    }
    return present;
}

bool TTaskThread::Synchronize(std::function<void()> fn) {
    if (Terminated()) return false;
    return Worker.MainThread().Invoke(std::move(fn));
}

void TTaskThread::Finish() {
    if (Terminated()) return;
    // Invoke waits, so the body's thread blocks until OnFinished has run or been skipped.
    Worker.MainThread().Invoke([this] {
        // A cancel that came while this call waited in the queue wins: a
        // cancelled task never reaches the window.
        if (!Terminated() && OnFinished) OnFinished(*this);
    });
}

void TTaskThread::HideMainWindow() {
    Synchronize([this] {
        if (Worker.Events.HideMainWindow) Worker.Events.HideMainWindow();
    });
}

void TTaskThread::Execute() {
    // The order is EnterSeq, then StartedEvent, then the gate, so the launcher sees EnterSeq set
    // once the gate opens.
    EnterSeq = Worker.NextSeq();
    StartedEvent.Set();
    start_gate_.Set();
    Progress.kind = Kind;
    Progress.disk = Disk ? Disk->number : -1;
    // Cleared on each run, so a body that leaves it empty reports success.
    ErrorText.clear();
    ComponentsMissing = false;
    try {
        if (!TargetRefusal.empty()) {
            ErrorText = TargetRefusal;
            // A refused task reaches the window through Finish but never runs the check or its
            // body.
            Finish();
            return;
        }
        // RunComponentCheck calls Finish itself whenever its verdict carries a message.
        if (TaskKind(Kind).guarded && !RunComponentCheck()) return;
        // Kind 12 has no body and ends here without Finish.
        if (Kind == tkVerifyDownload) return;
        if (Kind == tkCustomBootMenu) HideMainWindow();
        const TaskBody& body = Worker.BodyOf(Kind);
        if (body) {
            body(*this);
        } else {
            // A kind with no registered body still ends through Finish, with a message naming the
            // kind.
            ErrorText = "此功能尚未实现，请更新程序后再试（" + std::string(TaskKind(Kind).name) + " is not available yet）";
            Finish();
        }
    } catch (...) {
        // The frame turns an escaped error into the task's end message; the
        // window shows it like any other failure.
        const std::string what = detail::CurrentExceptionText();
        LogError("task " + std::string(TaskKind(Kind).name) + " failed: " + what);
        ErrorText = "任务意外中止：" + what;
        Finish();
    }
}

bool TTaskThread::RunComponentCheck() {
    IUpdateChecker& updater = Worker.Updater();
    IEngineConfig& config = Worker.Config();
    // Asks the configuration for the PE version only to pick kind 5's mask.
    const std::uint32_t mask = GuardMask(Kind, config.PEVersion());
    const std::uint8_t mode = TaskKind(Kind).download_mode;
    // Downloading everything also renews intact files that are out of date;
    // any other task only needs what is missing or damaged.
    const std::uint8_t level = Kind == tkDownloadAllComponents ? 2 : 0;
    // A cancel ends the check's transfer at once instead of after its time-out.
    CancelHook abort_transfers(*this, [&updater] { updater.AbortTransfers(); });
    auto missing = [&] { return ComponentsMissingFor(Kind, updater.BasicComplete(), updater.RequestedComplete()); };

    enum class Verdict { RunBody, EndSilently, EndWithMessage, EndAfterAsk };
    Verdict verdict = Verdict::RunBody;
    {
        // Each task holds the checker's lock for its entire check, so concurrent checks run one
        // after another.
        std::unique_lock lock(updater.CheckLock());
        ComponentsReady = false;
        // Kind 24 with Option clears UpdateWatch and then asks. If the flag is still clear
        // afterwards, the task ends after the ask; if it was set, it is cleared and the check goes
        // on.
        if (Kind == tkDownloadAllComponents && Option) {
            updater.Check(mask, true, mode, level);
            if (updater.ServiceEnabled()) {
                if (missing()) {
                    Worker.UpdateWatch = false;
                    Worker.AskForComponents(true);
                    if (!Worker.UpdateWatch) {
                        verdict = Verdict::EndAfterAsk;
                    } else {
                        Worker.UpdateWatch = false;
                    }
                }
                config.SetVersionChanged(false);
            }
        } else if (!config.HideDownInfoMsgBox() && Worker.CanGoOnline()) {
            updater.Check(mask, true, mode, level);
            if (updater.ServiceEnabled() && missing()) Worker.AskForComponents(false);
        }
        if (verdict == Verdict::RunBody) {
            updater.Check(mask, false, mode, level);
            if (Terminated()) return false;
            if (updater.ServiceEnabled()) {
                if (missing()) {
                    if (Worker.CanGoOnline()) {
                        // Waits for the download to finish, or for a cancel, then checks again
                        // with the true flag.
                        updater.WaitDownloadDone(CancelEvent);
                        if (Terminated()) return false;
                        updater.Check(mask, true, mode, level);
                        if (Terminated()) return false;
                    }
                    if (!missing()) {
                        // A set completed by the download stores the checker's document text as
                        // the branch.
                        config.SetBranch(updater.DocumentText());
                    } else if (Kind != tkCheckComputer) {
                        char text[512];
                        std::snprintf(text, sizeof text,
                                      "程序组件不完整，请关闭杀毒软件后联网下载，%s或前往官网（%s）下载完整版使用", "\r\n",
                                      config.WebsiteAddress().c_str());
                        ErrorText = text;
                        ComponentsMissing = true;
                        Worker.ComponentsMissing = true;
                        verdict = Verdict::EndWithMessage;
                    }
                } else {
                    // Set only on this path, where the first false-flag check found nothing
                    // missing.
                    ComponentsReady = true;
                }
            } else if (Kind != tkCheckComputer) {
                ErrorText = Worker.Online ? "服务器正在维护，请稍后重试" : "离线状态，仅文件备份还原可用";
                verdict = Verdict::EndWithMessage;
            }
        }
    }
    // Finish waits for the main thread, so it runs after the checker's lock is released.
    switch (verdict) {
        case Verdict::RunBody: return true;
        case Verdict::EndSilently: return false;
        case Verdict::EndWithMessage: Finish(); return false;
        case Verdict::EndAfterAsk: Finish(); return false;
    }
    return false;
}

}  // namespace kv
