#pragma once
// TTaskThread: one unit of work of one kind on a thread of its own. The frame
// every task shares: the component check before guarded kinds, dispatch to
// the body, progress reports, cancel, the bounded wait for a disk and the
// end-of-task call to the main thread. Windows-free.
//
// Contract with the bodies: report progress only through ReportStep; on
// failure put a user message into ErrorText (empty means success); check
// Terminated() and AbortFlag between steps; wait on CancelEvent instead of
// sleeping; end with Finish() (skipped when cancelled).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Thread.h"
#include "engine/EngineSeams.h"
#include "engine/Progress.h"
#include "engine/TaskArgs.h"
#include "engine/TaskKinds.h"

namespace kv {

class TWorkThread;

class TTaskThread {
public:
    TTaskThread(TWorkThread& worker, TTaskKind kind);
    ~TTaskThread();  // cancels and joins a thread that still runs
    TTaskThread(const TTaskThread&) = delete;
    TTaskThread& operator=(const TTaskThread&) = delete;

    // --- The frame ---
    TWorkThread& Worker;
    const TTaskKind Kind;
    // Tool wrappers and long loops get its address and stop when it is 1.
    std::atomic<std::uint8_t> AbortFlag{0};
    Event StartedEvent{Event::Mode::ManualReset};
    Event CancelEvent{Event::Mode::ManualReset};
    std::function<void(TTaskThread&)> OnFinished;
    std::function<void(TTaskThread*, const ProgressRecord&)> OnProgress;
    ProgressRecord Progress;
    // This task's own result: its error or notice, empty on success. The work
    // thread copies it on the main thread when the task ends, so two tasks
    // ending together never overwrite each other's text.
    std::string ErrorText;
    bool ComponentsMissing = false;
    // Why the task's disk was refused when it was queued; the task then ends
    // with this text and runs nothing.
    std::string TargetRefusal;

    // --- Arguments (meaning per kind: see the launchers of TWorkThread) ---
    std::optional<DiskIdentity> Disk;        // kinds 2, 3, 4, 7, 10
    kv::UsbMode UsbMode = kv::UsbMode::Hdd;  // kinds 3, 4
    kv::BootLayout BootLayout = kv::BootLayout::Fbinst;  // kind 3
    std::string Volume;                      // kind 5 target volume (drive path)
    std::string EntryName;                   // kind 5
    std::uint8_t LocalMode = 0;              // kind 5: boot menu wait in seconds
    kv::FileSystem FileSystem = kv::FileSystem::Fat32;  // kind 3
    std::uint8_t EmulatorMode = 0;
    bool Delayed = false;                    // kind 0: wait 1000 ms on CancelEvent first
    std::string LocalTexts[2];               // kind 5: boot menu password, hotkey
    LocalBootMode LocalFlag = LocalBootMode::SystemMenu;  // kind 5
    bool ExtendEFI = false;
    bool Option = false;                     // kind 0 disks only; kind 8 quiet; kind 24 ask first
    std::string DeviceCaption;
    std::uint8_t Items = 0;
    ProgressTarget Target = ProgressTarget::TaskPage;
    // Kind 5: the pending-task state (1: the entry becomes the default); kind
    // 27: its flag. Kind 18: compression level, backup type; kind 19: backup type.
    std::uint8_t ByteArg1 = 0, ByteArg2 = 0, ByteArg3 = 0;
    std::string Path, Path2;
    std::uint8_t UninstallFlag = 0;
    int ImageIndex = 0;
    std::string RestorePoint;
    std::vector<std::string> Extensions;
    std::uint8_t SearchFlag = 0;
    std::vector<std::string> Results;
    bool ComponentsReady = false;            // kind 10: the user confirmed
    std::string SoftwareItem;
    bool RetryRequested = false;
    std::uint8_t Attempt = 0;
    bool AltLayoutRetry = false, UDRetry = false, BusyRetry = false;
    std::string ClientId;
    std::vector<std::string> MakeList;

    // Order numbers from the work thread's counter: when the launcher loop
    // started this task and when its thread entered Execute (for the log,
    // and to show that a task starts only after the previous one entered).
    std::uint64_t StartSeq = 0;
    std::atomic<std::uint64_t> EnterSeq{0};

    // --- Operations ---
    // Starts the thread. False when the system gave no thread.
    bool Start();
    bool Started() const { return started_; }
    // The thread ran to its end (or never started).
    bool Ended() const;
    // Set by StartedEvent or by the end of the thread, whichever comes first:
    // the launcher loop waits on this, so a task that dies before it signals
    // cannot freeze the loop.
    Event& StartGate() { return start_gate_; }

    void ReportStep(const std::string& text, std::int64_t start_percent, std::uint32_t duration_ms,
                    std::int64_t end_percent);
    void Cancel();
    bool Terminated() const;
    // What Cancel also does while a step runs that a cancel must cut short
    // (a web transfer's abort); called on the cancelling thread.
    std::uint64_t AddCancelHook(std::function<void()> fn);
    void RemoveCancelHook(std::uint64_t id);
    // Waits while another process holds the disk (bounded, kDiskBusyLimitMs),
    // then asks up to four times, one second apart, that it is still there.
    bool WaitForDisk();
    // Runs OnFinished on the main thread and waits for it; skipped when cancelled.
    void Finish();
    // Runs fn on the main thread and waits; false when cancelled or the
    // program is closing (fn did not run).
    bool Synchronize(std::function<void()> fn);
    // Kind 9 hides the main window while the boot menu editor runs.
    void HideMainWindow();

    static constexpr std::uint32_t kDiskBusyLimitMs = 60000;

private:
    void Execute();
    bool RunComponentCheck();  // false: the task ends here

    std::mutex cancel_mutex_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> cancel_hooks_;
    std::uint64_t next_hook_ = 0;
    Thread thread_;
    Event start_gate_{Event::Mode::ManualReset};
    bool started_ = false;
};

// A cancel hook for the life of a scope.
class CancelHook {
public:
    CancelHook(TTaskThread& task, std::function<void()> fn) : task_(task), id_(task.AddCancelHook(std::move(fn))) {}
    ~CancelHook() { task_.RemoveCancelHook(id_); }
    CancelHook(const CancelHook&) = delete;
    CancelHook& operator=(const CancelHook&) = delete;

private:
    TTaskThread& task_;
    std::uint64_t id_;
};

}  // namespace kv
