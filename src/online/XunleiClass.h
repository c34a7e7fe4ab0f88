#pragma once
// TXunleiClass: the queue of large downloads (component archives, the program
// itself, OS images, software packages, network drivers). It runs them one at
// a time through the download library (IXlLibrary), resumes interrupted ones,
// tracks progress, speed and time left, and reports through events. The work
// thread's loop calls Pump on every turn; nothing here runs a thread of its
// own. Windows-free: the library, the file system and time come in as seams.
//
// Locking: Lock() guards the task list and every field below. It is always
// taken AFTER the update checker's lock (the checker holds both while it adds
// items), never the other way round. It is recursive on purpose: the update
// checker calls AddTask while holding it, and events are raised on the
// pumping thread with it held, so a handler may call back into the engine
// (CancelTask, RetryFailed, ...). A handler that touches a window must go
// through the main thread's dispatcher. What the window reads for its
// progress display (Progress, FilesInBatch, ...) is read without the lock, so
// a pump that waits for a stopping download never stalls the window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "engine/EngineSeams.h"
#include "online/XldlApi.h"
#include "online/XunleiAPI.h"

namespace kv {

// A hash a finished download must match (hex, any case).
struct DownloadHash {
    xl::HashKind kind = xl::kHashNone;
    std::string hex;
};

// The item a download is made for. Owners (component items, OS images,
// software packages, drivers) implement it; the engine keeps a plain pointer,
// so an owner must outlive its task or cancel it first (CancelTask).
class IDownloadOwner {
public:
    virtual ~IDownloadOwner() = default;
    virtual std::string DownloadUrl() const = 0;
    // Full path of the file to write (images, software, drivers; components get a fresh
    // name in the engine's download folder instead).
    virtual std::string DownloadFile() const = 0;
    // What the finished file must be, when the owner knows (the update
    // document gives size and fingerprint of a component, the image list a
    // SHA-1): a file that does not match fails with error code 6 and is not
    // kept. 0 / kHashNone: not known.
    virtual std::int64_t ExpectedSize() const { return 0; }
    virtual DownloadHash ExpectedHash() const { return {}; }
};

// What a download needs of the file system.
class IDownloadFiles {
public:
    virtual ~IDownloadFiles() = default;
    virtual bool Exists(const std::string& path) = 0;
    virtual void Delete(const std::string& path) = 0;
    virtual bool FolderExists(const std::string& folder) = 0;
    virtual bool MakeFolder(const std::string& folder) = 0;
    // Removes the folder with everything in it.
    virtual void RemoveFolder(const std::string& folder) = 0;
    // A fresh file name inside `folder` (which ends with "\"); the file may
    // be created empty to reserve the name.
    virtual std::string NewFileName(const std::string& folder) = 0;
    // A fresh folder name in the temporary folder, with trailing "\"; not created.
    virtual std::string NewTempFolderName() = 0;
};

// Download kinds (TMyDownTaskInfo::Kind).
enum class TDownKind : std::uint8_t {
    Component = 0,  // component or program item; written into the download folder
    OSImage = 1,
    Software = 2,
    Driver = 3,
};

// Which caption the update window shows while a component batch downloads.
enum class DownloadWindowPurpose : std::uint8_t {
    Components = 0,
    ProgramUpdate = 1,
};

// Library handle values that are no library task.
inline const xl::TaskHandle kNoLibraryTask = nullptr;
xl::TaskHandle AlreadyPresentHandle();  // the file was present, nothing to download

struct TMyDownTaskInfo {
    int Number = 0;  // position in the current batch, 1-based; 0 not counted yet
    TDownKind Kind = TDownKind::Component;
    IDownloadOwner* Owner = nullptr;
    std::uint8_t ShowFlag = 0;
    std::string URL;
    std::string Target;
    xl::TaskHandle Handle = kNoLibraryTask;
    xl::TaskParam Param{};
    xl::TaskInfo Info{};
    std::int32_t PreviousState = 0;
    bool FailureHandled = false;
    std::uint8_t ErrorCode = 0;  // library failure code; 0 not failed
    bool StopRequested = false;
    std::uint32_t StopTick = 0;  // clock tick of the first stop request
    int StopAttempts = 0;
    bool Finished = false;
    bool RetryRequested = false;
    bool AlreadyPresent = false;
    std::int64_t SecondsLeft = 0;
    DownloadWindowPurpose WindowPurpose = DownloadWindowPurpose::Components;
    bool Applied = false;            // the owner took the finished file over
    bool Discard = false;            // partial data is to be deleted
    // The file under Target is the engine's to delete: a component's name it
    // made itself, or a driver it downloaded. Never a file that was there
    // before, and never a finished image or software package.
    bool OwnsTarget = false;

    std::string Key;           // list key: a fresh GUID text
    std::uint64_t Serial = 0;  // finds the record again after events may have removed others
};

// How DownloadOneFile ended.
struct OneFileResult {
    bool complete = false;
    bool timed_out = false;
    std::uint8_t error_code = 0;  // library failure code when it failed
};

struct XunleiOptions {
    std::string program_folder;  // with trailing "\"; the library is "Data\Bin\xldl.dll" below it
    int connections = 8;         // parallel ranges per large file (a setting; see bench/README.md)
};

// The work thread pumps it on every pass of its loop (IDownloadPump).
class TXunleiClass final : public IDownloadPump {
public:
    using TaskEvent = std::function<void(TXunleiClass&, TMyDownTaskInfo&)>;
    using EngineEvent = std::function<void(TXunleiClass&)>;

    TXunleiClass(std::unique_ptr<IXlLibrary> library, std::unique_ptr<IDownloadFiles> files,
                 std::unique_ptr<IClock> clock, XunleiOptions options);
    // Shuts down, frees every task (running their clean-up), releases the
    // library and deletes the download folder.
    ~TXunleiClass();
    TXunleiClass(const TXunleiClass&) = delete;
    TXunleiClass& operator=(const TXunleiClass&) = delete;

    // Events: optional, raised on the pumping thread with Lock() held.
    TaskEvent OnTaskComplete;
    EngineEvent OnProgress;
    TaskEvent OnTaskFailed;
    TaskEvent OnTaskRemoved;  // the task leaves the list; the record dies after the call
    EngineEvent OnBatchDone;
    EngineEvent OnGiveUp;     // once per pump in which failed tasks were given up
    EngineEvent OnStopped;
    TaskEvent OnTaskStart;
    TaskEvent OnTaskAbandoned;
    std::function<bool(TXunleiClass&)> OnCanStart;  // may a new download start now?
    // True when the target is already in place and need not be downloaded.
    std::function<bool(TXunleiClass&, const std::string& target)> OnCheckExisting;

    // Queues a download for `owner`; false when its URL or file is missing
    // or not http(s). Adding an OS image first stops the image download
    // already queued. The next Pump acts at once.
    // `show_flag` is the caller's own byte, handed back by LastShowFlag.
    bool AddTask(IDownloadOwner& owner, TDownKind kind,
                 DownloadWindowPurpose window_purpose = DownloadWindowPurpose::Components, std::uint8_t show_flag = 0);
    // Loads and initialises the library when it exists; Started() tells.
    void StartEngine();
    // One turn of the engine: create, start, watch and finish tasks.
    void Pump() override;
    // Stops everything at the next Pump, which runs at once.
    void StopAll();
    // Stops one task (nullptr: all) and removes it; a task that does not
    // react is forced after two further seconds. Sets FinishedEvent.
    void StopTask(TMyDownTaskInfo* task = nullptr);
    // False when no task belongs to `owner`.
    bool CancelTask(const IDownloadOwner& owner, bool discard);
    // Failed tasks start over (resuming their partial data) on the next Pump.
    void RetryFailed();
    bool IsBusy() override;
    void SetWake(std::function<void()> wake) override;
    void Shutdown();
    // Downloads one file (a network driver) and waits for it at most
    // timeout_ms; another thread must be pumping meanwhile, and the calling
    // thread must not hold Lock(). A finished file stays where the owner
    // asked for it; the task leaves the list whatever the outcome. A time-out
    // stops this download only.
    OneFileResult DownloadOneFile(IDownloadOwner& owner, std::uint32_t timeout_ms = 300000);

    std::recursive_mutex& Lock() { return lock_; }
    // Manual reset, initially set; set whenever a task completes, fails or stops.
    Event& FinishedEvent() { return finished_event_; }
    bool Started() const { return started_; }
    // Under Lock(): the task the window shows, or nullptr.
    TMyDownTaskInfo* CurrentTask() { return current_task_; }
    // Under Lock(): calls fn for every task, newest first.
    void ForEachTask(const std::function<void(TMyDownTaskInfo&)>& fn);
    // Read without the lock: the window reads these while the work thread
    // pumps, and a pump may wait seconds for a download that is stopping.
    int Progress() const { return progress_; }  // percent x 100
    int FilesInBatch() const { return files_in_batch_; }
    int CompletedFiles() const { return completed_files_; }
    std::uint8_t LastShowFlag() const { return last_show_flag_; }
    // Library tasks that ignored even the forced stop: out of the list and
    // never waited for under Lock(); the library's shut-down at the engine's
    // end waits for them with a bound.
    int ParkedTasks() const { return parked_count_; }
    const std::string& DownloadFolder() const { return download_folder_; }
    const std::string& LibraryPath() const { return library_path_; }

private:
    using TaskList = std::list<std::unique_ptr<TMyDownTaskInfo>>;

    struct PassTally {
        int active = 0;
        int failed = 0;
        int pending = 0;
    };

    TMyDownTaskInfo* Find(std::uint64_t serial);
    void RunPass(int pass, bool last, PassTally& tally, bool& started_one, bool& unfinished_met,
                 bool& gave_up, int active_before);
    bool CreateLibraryTask(TMyDownTaskInfo& task);
    void ActOnState(TMyDownTaskInfo& task, bool last, PassTally& tally, bool& started_one, bool& gave_up,
                    int active_before);
    void RenumberFailedLast();
    // The task no longer counts in the batch; files added after it move up.
    void LeaveBatch(TMyDownTaskInfo& task);
    void StopTaskSerial(std::uint64_t only_serial);  // 0: all
    bool QueueTask(IDownloadOwner& owner, TDownKind kind, DownloadWindowPurpose window_purpose,
                   std::uint8_t show_flag);
    // Tells the work loop that there is work for the next Pump (it may be
    // sleeping for up to a second while nothing downloads).
    void Wake();
    bool StopOne(TMyDownTaskInfo& task);  // true while the task still runs
    void Remove(TMyDownTaskInfo& task);
    void Park(TMyDownTaskInfo& task);
    void CleanUp(TMyDownTaskInfo& task);
    // A library task that was running at the last acting pump has ended.
    bool ActiveTaskEnded();
    bool Real(xl::TaskHandle handle) const;
    std::string NewKey();

    mutable std::recursive_mutex lock_;
    std::mutex wake_lock_;  // wake_ only; never held while calling it
    std::function<void()> wake_;
    TaskList tasks_;  // newest first
    TMyDownTaskInfo* current_task_ = nullptr;
    std::uint32_t last_pump_tick_ = 0;
    bool pump_due_ = true;  // the next Pump acts without waiting for its second
    // A library that would not load or initialise is tried again after a
    // growing pause, and its failure is logged once.
    std::uint32_t next_start_tick_ = 0;
    std::uint32_t start_backoff_ = 0;  // 0: no failed attempt yet
    int failed_starts_ = 0;
    // Read without the lock by Pump's first steps, by Started() and by the window.
    std::atomic<bool> started_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> stop_requested_{false};
    std::atomic<int> files_in_batch_{0};
    std::atomic<std::uint8_t> last_show_flag_{0};
    std::atomic<int> completed_files_{0};
    std::atomic<int> progress_{0};
    std::atomic<int> parked_count_{0};
    std::string download_folder_;
    std::string library_path_;
    Event finished_event_{Event::Mode::ManualReset, true};

    std::unique_ptr<IXlLibrary> library_;
    std::unique_ptr<IDownloadFiles> files_;
    std::unique_ptr<IClock> clock_;
    int connections_;
    std::uint64_t next_serial_ = 1;
};

// The file system through the Windows API (Windows builds only).
std::unique_ptr<IDownloadFiles> MakeDownloadFiles();
// The engine over the real library and file system (Windows builds only).
std::unique_ptr<TXunleiClass> MakeXunleiClass(const std::string& program_folder, int connections);

}  // namespace kv
