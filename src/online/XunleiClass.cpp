#include "online/XunleiClass.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <random>
#include <vector>

#include "base/Log.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/UrlText.h"

namespace kv {

namespace {

constexpr std::uint32_t kPumpInterval = 1000;  // ms between two pumps that act
constexpr std::uint32_t kStopRetry = 1000;     // ms between two stop attempts
constexpr int kForceAttempt = 3;               // the attempt that forces the stop
// A library that would not load or initialise is tried again after this, then
// twice as long each time, up to the longest pause.
constexpr std::uint32_t kFirstStartRetry = 5000;
constexpr std::uint32_t kLongestStartRetry = 300000;

bool IsActiveState(std::int32_t state) {
    return state == xl::kStateDownloading || state == xl::kStateStartPending || state == xl::kStateStopPending;
}

template <std::size_t N>
bool CopyText(char16_t (&field)[N], const std::u16string& text) {
    // A cut address or path would download the wrong thing: refuse instead.
    if (text.size() >= N) return false;
    std::copy(text.begin(), text.end(), field);
    field[text.size()] = u'\0';
    return true;
}

bool IsWebAddress(const std::string& url) {
    return StartsWithText(url, "http://") || StartsWithText(url, "https://");
}

}  // namespace

xl::TaskHandle AlreadyPresentHandle() {
    return reinterpret_cast<xl::TaskHandle>(static_cast<std::intptr_t>(-1));
}

TXunleiClass::TXunleiClass(std::unique_ptr<IXlLibrary> library, std::unique_ptr<IDownloadFiles> files,
                           std::unique_ptr<IClock> clock, XunleiOptions options)
    : library_(std::move(library)),
      files_(std::move(files)),
      clock_(std::move(clock)),
      connections_(options.connections) {
    download_folder_ = IncludeTrailingBackslash(files_->NewTempFolderName());
    library_path_ = IncludeTrailingBackslash(options.program_folder) + "Data\\Bin\\xldl.dll";
    last_pump_tick_ = clock_->Now();
}

TXunleiClass::~TXunleiClass() {
    Shutdown();
    finished_event_.Set();
    // Running downloads are stopped first (forced, and set aside when even
    // that is ignored), so removing the rest below never waits on a transfer.
    StopTaskSerial(0);
    {
        std::scoped_lock lock(lock_);
        while (!tasks_.empty()) Remove(*tasks_.front());
    }
    try {
        if (started_) {
            // The library deletes what is left, the tasks set aside among
            // them, waiting a bounded time. One that refuses to shut down has
            // transfers running on its own threads; unloading it would pull
            // the code from under them.
            if (library_->UnInit()) {
                library_->Unload();
            } else {
                LogWarning("The download library did not shut down; it stays loaded");
            }
        } else if (library_->Loaded()) {
            library_->Unload();
        }
    } catch (...) {
    }
    if (!download_folder_.empty() && files_->FolderExists(download_folder_)) files_->RemoveFolder(download_folder_);
}

bool TXunleiClass::Real(xl::TaskHandle handle) const {
    return handle != kNoLibraryTask && handle != AlreadyPresentHandle();
}

std::string TXunleiClass::NewKey() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::uint64_t a = rng(), b = rng();
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

TMyDownTaskInfo* TXunleiClass::Find(std::uint64_t serial) {
    for (auto& task : tasks_) {
        if (task->Serial == serial) return task.get();
    }
    return nullptr;
}

void TXunleiClass::ForEachTask(const std::function<void(TMyDownTaskInfo&)>& fn) {
    std::scoped_lock lock(lock_);
    for (auto& task : tasks_) fn(*task);
}

bool TXunleiClass::AddTask(IDownloadOwner& owner, TDownKind kind, DownloadWindowPurpose window_purpose,
                           std::uint8_t show_flag) {
    if (!QueueTask(owner, kind, window_purpose, show_flag)) return false;
    Wake();
    return true;
}

void TXunleiClass::SetWake(std::function<void()> wake) {
    std::scoped_lock guard(wake_lock_);
    wake_ = std::move(wake);
}

void TXunleiClass::Wake() {
    std::function<void()> wake;
    {
        std::scoped_lock guard(wake_lock_);
        wake = wake_;
    }
    if (wake) wake();
}

bool TXunleiClass::QueueTask(IDownloadOwner& owner, TDownKind kind, DownloadWindowPurpose window_purpose,
                             std::uint8_t show_flag) {
    std::scoped_lock lock(lock_);
    const std::string url = owner.DownloadUrl();
    if (url.empty() || !IsWebAddress(url)) return false;
    std::string target;
    switch (kind) {
        case TDownKind::Component:
            if (!files_->FolderExists(download_folder_) && !files_->MakeFolder(download_folder_)) return false;
            target = files_->NewFileName(download_folder_);
            break;
        case TDownKind::OSImage:
        case TDownKind::Software:
        case TDownKind::Driver:
            target = owner.DownloadFile();
            break;
        default:
            return false;
    }
    if (target.empty()) return false;
    if (kind == TDownKind::OSImage) {
        // One image at a time: a newly chosen image replaces the one queued.
        std::vector<std::uint64_t> images;
        for (auto& task : tasks_) {
            if (task->Kind == TDownKind::OSImage) images.push_back(task->Serial);
        }
        for (std::uint64_t serial : images) {
            if (TMyDownTaskInfo* task = Find(serial)) StopTask(task);
        }
    }
    auto task = std::make_unique<TMyDownTaskInfo>();
    task->Kind = kind;
    task->Owner = &owner;
    task->ShowFlag = show_flag;
    task->WindowPurpose = window_purpose;
    task->URL = url;
    task->Target = target;
    task->Key = NewKey();
    task->Serial = next_serial_++;
    // A component's name was made by the engine a moment ago: nobody else's file.
    task->OwnsTarget = kind == TDownKind::Component;
    last_show_flag_ = show_flag;
    tasks_.push_front(std::move(task));
    pump_due_ = true;
    return true;
}

void TXunleiClass::StartEngine() {
    std::scoped_lock lock(lock_);
    if (started_) return;
    const std::uint32_t now = clock_->Now();
    if (start_backoff_ != 0 && static_cast<std::int32_t>(now - next_start_tick_) < 0) return;
    std::string failure;
    try {
        if (!files_->Exists(library_path_)) {
            failure = "Download library missing: " + library_path_;
        } else if (!library_->Load(library_path_)) {
            failure = "Download library not loadable: " + library_path_;
        } else {
            // No firewall step: the library this engine drives does its
            // transfers inside our own process (outgoing connections only), so
            // there is no background program that would need a firewall rule.
            started_ = library_->Init();
            if (!started_) failure = "Download library refused to initialise";
        }
    } catch (...) {
        started_ = false;
        failure = "Download library failed while starting";
    }
    if (started_) {
        if (failed_starts_ > 0) LogInfo("Download library started after " + std::to_string(failed_starts_) + " failed attempts");
        failed_starts_ = 0;
        start_backoff_ = 0;
        return;
    }
    // The work loop pumps many times a second: one line for the whole streak.
    if (failed_starts_++ == 0) LogWarning(failure + " (tried again now and then)");
    start_backoff_ = start_backoff_ == 0 ? kFirstStartRetry : std::min(start_backoff_ * 2, kLongestStartRetry);
    next_start_tick_ = now + start_backoff_;
}

void TXunleiClass::Pump() {
    if (stop_requested_) {
        StopTask(nullptr);
        std::scoped_lock lock(lock_);
        stop_requested_ = false;
        files_in_batch_ = 0;
        completed_files_ = 0;
        if (OnStopped) OnStopped(*this);
    }
    if (closing_) return;
    std::scoped_lock lock(lock_);
    // Between the turns that act, a download that ends is noticed at once, so
    // the next one starts without waiting for the second to pass.
    if (started_ && !pump_due_ && clock_->Now() - last_pump_tick_ < kPumpInterval && !ActiveTaskEnded()) return;

    if (!tasks_.empty() && !started_) StartEngine();
    bool unfinished_met = false;
    if (started_ && !tasks_.empty()) {
        bool started_one = false;
        bool gave_up = false;
        PassTally counted;
        RunPass(0, false, counted, started_one, unfinished_met, gave_up, 0);
        PassTally acted;
        RunPass(1, false, acted, started_one, unfinished_met, gave_up, counted.active);
        if (acted.active == 0 && !started_one && acted.pending == 0 && acted.failed > 0) {
            RenumberFailedLast();
            PassTally last;
            RunPass(2, true, last, started_one, unfinished_met, gave_up, 0);
        }
        if (gave_up && OnGiveUp) OnGiveUp(*this);
    }
    if (files_in_batch_ != 0 && !unfinished_met) {
        completed_files_ += files_in_batch_.load();
        if (OnBatchDone) OnBatchDone(*this);
        files_in_batch_ = 0;
    }
    last_pump_tick_ = clock_->Now();
    pump_due_ = false;
}

void TXunleiClass::RunPass(int pass, bool last, PassTally& tally, bool& started_one, bool& unfinished_met,
                           bool& gave_up, int active_before) {
    // Oldest first, so files start in the order they were added. Events may
    // remove tasks, so each one is looked up again by its serial.
    std::vector<std::uint64_t> order;
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) order.push_back((*it)->Serial);
    for (std::uint64_t serial : order) {
        TMyDownTaskInfo* task = Find(serial);
        if (!task || task->Finished) continue;
        unfinished_met = true;
        if (task->Handle == kNoLibraryTask) {
            if (task->ErrorCode != 0 && !task->RetryRequested) {
                ++tally.failed;
                continue;
            }
            if (task->RetryRequested) {
                task->ErrorCode = 0;
                task->FailureHandled = false;
                task->RetryRequested = false;
                task->PreviousState = 0;
            }
            if (OnCheckExisting && OnCheckExisting(*this, task->Target)) {
                if (!(task = Find(serial))) continue;
                task->Handle = AlreadyPresentHandle();
                task->Info = {};
                task->Info.State = xl::kStateComplete;
                task->Info.Percent = 1.0f;
                task->AlreadyPresent = true;
                if (task->Number == 0) task->Number = ++files_in_batch_;
                ++tally.pending;
                continue;
            }
            if (!(task = Find(serial))) continue;
            if (!CreateLibraryTask(*task)) {
                LogWarning("Download library refused the task for " + UrlForLog(task->URL));
                Remove(*task);
                continue;
            }
            if (task->Number == 0) task->Number = ++files_in_batch_;
            ++tally.pending;
            continue;
        }
        if (Real(task->Handle)) {
            xl::TaskInfo info{};
            if (!library_->QueryTaskInfoEx(task->Handle, info)) continue;
            task->Info = info;
        }
        if (pass == 0) {
            if (IsActiveState(task->Info.State)) ++tally.active;
            if (task->ErrorCode != 0) ++tally.failed;
            continue;
        }
        ActOnState(*task, last, tally, started_one, gave_up, active_before);
    }
}

bool TXunleiClass::CreateLibraryTask(TMyDownTaskInfo& task) {
    // A file already under the target's name stays: the library writes beside
    // it and puts the new file in its place only once it is complete and checked.
    task.Param = {};
    if (!CopyText(task.Param.Url, Utf8ToUtf16(task.URL)) ||
        !CopyText(task.Param.FileName, Utf8ToUtf16(ExtractFileName(task.Target))) ||
        !CopyText(task.Param.SavePath, Utf8ToUtf16(ExtractFilePath(task.Target)))) {
        return false;
    }
    if (task.Owner) {
        task.Param.ExpectedSize = std::max<std::int64_t>(task.Owner->ExpectedSize(), 0);
        const DownloadHash hash = task.Owner->ExpectedHash();
        if (hash.kind != xl::kHashNone && !hash.hex.empty()) {
            if (!CopyText(task.Param.ExpectedHash, Utf8ToUtf16(hash.hex))) return false;
            task.Param.ExpectedHashKind = hash.kind;
        }
    }
    // Partial data is usable only as the pair: the data without its record of
    // ranges (or the other way round) cannot be trusted, so start from scratch.
    task.Param.IsResume = files_->Exists(task.Target + ".td") && files_->Exists(task.Target + ".td.cfg") ? 1 : 0;
    task.Param.Connections = connections_;
    xl::TaskHandle handle = library_->CreateTask(task.Param);
    if (handle == kNoLibraryTask) return false;
    task.Handle = handle;
    task.Info = {};
    task.PreviousState = 0;
    task.Finished = false;
    return true;
}

void TXunleiClass::ActOnState(TMyDownTaskInfo& task_ref, bool last, PassTally& tally, bool& started_one,
                              bool& gave_up, int active_before) {
    const std::uint64_t serial = task_ref.Serial;
    TMyDownTaskInfo* task = &task_ref;
    std::int32_t state = task->Info.State;

    bool failed_now = false;
    if (!task->StopRequested && task->ErrorCode == 0) {
        if (task->PreviousState == xl::kStateDownloading && state != xl::kStateDownloading &&
            state != xl::kStateComplete && state != xl::kStateStartPending) {
            // The library may report a transfer that ended with every byte
            // written as stopping rather than complete.
            if (state == xl::kStateStopPending && task->Info.TotalSize > 0 &&
                task->Info.DownloadedSize == task->Info.TotalSize) {
                state = xl::kStateComplete;
            } else {
                failed_now = true;
            }
        } else if (state == xl::kStateFailed) {
            failed_now = true;
        }
    }

    if (failed_now) {
        const std::int32_t code = task->Info.FailCode;
        // Code 0 means the library could not say why; nearly always the
        // address gave nothing downloadable.
        task->ErrorCode = static_cast<std::uint8_t>(code == 0 ? xl::kFailBadAddress : code);
        current_task_ = task;
        LogWarning("Download failed (" + std::to_string(task->ErrorCode) + "): " + UrlForLog(task->URL));
        if (OnTaskFailed) OnTaskFailed(*this, *task);
        finished_event_.Set();
        if (!(task = Find(serial))) return;
    } else if (state == xl::kStatePaused) {
        const bool may_start = !OnCanStart || OnCanStart(*this);
        if (!(task = Find(serial))) return;
        if (may_start && active_before == 0 && !started_one && !task->StopRequested && task->ErrorCode == 0) {
            if (library_->StartTask(task->Handle)) {
                started_one = true;
                ++tally.active;
                current_task_ = task;
                if (OnTaskStart) OnTaskStart(*this, *task);
                if (OnProgress && Find(serial)) OnProgress(*this);
                if (!(task = Find(serial))) return;
            } else {
                ++tally.pending;
            }
        } else if (!task->StopRequested && task->ErrorCode == 0) {
            ++tally.pending;
        }
    } else if (IsActiveState(state)) {
        progress_ = std::clamp(static_cast<int>(task->Info.Percent * 10000.0f), 0, 10000);
        current_task_ = task;
        if (OnProgress) OnProgress(*this);
        if (!(task = Find(serial))) return;
        if (task->StopRequested) {
            if (OnTaskAbandoned) OnTaskAbandoned(*this, *task);
            if (!(task = Find(serial))) return;
            LeaveBatch(*task);
            StopTaskSerial(serial);
            return;
        }
        if (task->Info.Speed >= 1) {
            const std::int64_t left = std::max<std::int64_t>(task->Info.TotalSize - task->Info.DownloadedSize, 0);
            task->SecondsLeft = left / task->Info.Speed;
        }
        ++tally.active;
    } else if (state == xl::kStateComplete && task->ErrorCode == 0) {
        task->Finished = true;
        // A driver is fetched for the moment: unless its owner takes it, the
        // file this task wrote goes with the task.
        if (task->Kind == TDownKind::Driver && !task->AlreadyPresent) task->OwnsTarget = true;
        task->SecondsLeft = 0;
        progress_ = 10000;
        current_task_ = task;
        if (OnProgress) OnProgress(*this);
        if (OnTaskComplete && Find(serial)) OnTaskComplete(*this, *task);
        finished_event_.Set();
        if (!(task = Find(serial))) return;
    }

    if (task->ErrorCode != 0 && !task->FailureHandled) {
        // The library puts a file in place only once it is complete and
        // checked, so whatever is under the target's name is not ours to delete.
        task->Info.State = xl::kStatePaused;
        task->Finished = false;
        if (last) {
            task->FailureHandled = true;
            gave_up = true;
        }
    }
    if (task->ErrorCode != 0) ++tally.failed;
    task->PreviousState = task->Info.State;
}

void TXunleiClass::RenumberFailedLast() {
    // Failed files move behind the others, so the retry asks about them last.
    std::vector<TMyDownTaskInfo*> numbered;
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) {
        if ((*it)->Number > 0) numbered.push_back(it->get());
    }
    std::vector<int> numbers;
    for (auto* task : numbered) numbers.push_back(task->Number);
    std::sort(numbers.begin(), numbers.end());
    std::stable_sort(numbered.begin(), numbered.end(), [](const TMyDownTaskInfo* a, const TMyDownTaskInfo* b) {
        const bool fa = a->ErrorCode != 0, fb = b->ErrorCode != 0;
        if (fa != fb) return !fa;
        return a->Number < b->Number;
    });
    for (std::size_t i = 0; i < numbered.size(); ++i) numbered[i]->Number = numbers[i];
}

void TXunleiClass::LeaveBatch(TMyDownTaskInfo& task) {
    if (task.Number == 0) return;
    for (auto& other : tasks_) {
        if (other->Number > task.Number) --other->Number;
    }
    if (files_in_batch_ > 0) --files_in_batch_;
    task.Number = 0;
}

bool TXunleiClass::ActiveTaskEnded() {
    for (auto& task : tasks_) {
        if (task->Finished || !Real(task->Handle) || !IsActiveState(task->Info.State)) continue;
        xl::TaskInfo info{};
        if (library_->QueryTaskInfoEx(task->Handle, info) && !IsActiveState(info.State)) return true;
    }
    return false;
}

void TXunleiClass::StopAll() {
    if (!IsBusy()) return;
    stop_requested_ = true;
    Pump();
    Wake();
}

void TXunleiClass::StopTask(TMyDownTaskInfo* only) {
    StopTaskSerial(only ? only->Serial : 0);
}

void TXunleiClass::StopTaskSerial(std::uint64_t only_serial) {
    for (;;) {
        bool running = false;
        {
            std::scoped_lock lock(lock_);
            std::vector<std::uint64_t> order;  // newest first
            for (auto& task : tasks_) {
                if (only_serial == 0 || task->Serial == only_serial) order.push_back(task->Serial);
            }
            for (std::uint64_t serial : order) {
                TMyDownTaskInfo* task = Find(serial);
                if (!task) continue;
                task->StopRequested = true;
                if (!started_ || !Real(task->Handle)) {
                    if (started_ && completed_files_ > 0) --completed_files_;
                    Remove(*task);
                    continue;
                }
                try {
                    if (StopOne(*task)) running = true;
                } catch (...) {
                    // The library failed on this task: it cannot be stopped
                    // any further, so it leaves the list.
                    if ((task = Find(serial))) Remove(*task);
                }
            }
        }
        if (!running) break;
        clock_->Sleep(1);
    }
    finished_event_.Set();
}

bool TXunleiClass::StopOne(TMyDownTaskInfo& task) {
    xl::TaskInfo info{};
    if (!library_->QueryTaskInfoEx(task.Handle, info)) {
        Remove(task);
        return false;
    }
    task.Info = info;
    if (info.State == xl::kStatePaused) {
        Remove(task);
        return false;
    }
    if (IsActiveState(info.State)) {
        const std::uint32_t now = clock_->Now();
        if (task.StopAttempts == 0) {
            task.StopTick = now;
            task.StopAttempts = 1;
            library_->StopTask(task.Handle);
        } else if (now - task.StopTick >= static_cast<std::uint32_t>(task.StopAttempts) * kStopRetry) {
            ++task.StopAttempts;
            if (task.StopAttempts == kForceAttempt) {
                LogWarning("Download did not stop, forcing it: " + UrlForLog(task.URL));
                library_->ForceStopTask(task.Handle);
            } else if (task.StopAttempts > kForceAttempt) {
                // Not even the forced stop took. Deleting the library task now
                // would wait for it, here, under the lock every caller needs:
                // it is set aside instead, and the library's shut-down at the
                // engine's end waits for it with a bound.
                LogWarning("Download ignored the forced stop: " + UrlForLog(task.URL));
                Park(task);
                return false;
            }
        }
        return true;
    }
    if (stop_requested_ || task.ErrorCode != 0 || (task.Finished && !closing_)) Remove(task);
    return false;
}

bool TXunleiClass::CancelTask(const IDownloadOwner& owner, bool discard) {
    std::scoped_lock lock(lock_);
    for (auto& entry : tasks_) {
        TMyDownTaskInfo& task = *entry;
        if (task.Owner != &owner) continue;
        task.Discard = discard;
        if (Real(task.Handle) && IsActiveState(task.Info.State)) {
            task.StopRequested = true;
            pump_due_ = true;
        } else {
            Remove(task);
        }
        return true;
    }
    return false;
}

void TXunleiClass::RetryFailed() {
    std::scoped_lock lock(lock_);
    for (auto& task : tasks_) {
        if (task->ErrorCode == 0 || !Real(task->Handle)) continue;
        try {
            library_->DeleteTask(task->Handle);
        } catch (...) {
        }
        task->Handle = kNoLibraryTask;
        task->RetryRequested = true;
    }
    pump_due_ = true;
    Wake();
}

bool TXunleiClass::IsBusy() {
    std::scoped_lock lock(lock_);
    return files_in_batch_ != 0;
}

void TXunleiClass::Shutdown() {
    bool expected = false;
    if (closing_.compare_exchange_strong(expected, true)) stop_requested_ = true;
}

OneFileResult TXunleiClass::DownloadOneFile(IDownloadOwner& owner, std::uint32_t timeout_ms) {
    const auto find = [&]() -> TMyDownTaskInfo* {
        TMyDownTaskInfo* task = nullptr;
        for (auto& entry : tasks_) {
            if (entry->Owner == &owner) task = entry.get();
        }
        return task;
    };
    OneFileResult result;
    finished_event_.Reset();
    if (!AddTask(owner, TDownKind::Driver)) return result;
    const std::uint32_t begin = clock_->Now();
    for (;;) {
        const std::uint32_t spent = clock_->Now() - begin;
        if (spent >= timeout_ms || !clock_->WaitFor(finished_event_, timeout_ms - spent)) {
            result.timed_out = true;
            break;
        }
        std::scoped_lock lock(lock_);
        TMyDownTaskInfo* task = find();
        if (!task) return result;  // stopped or cancelled by someone else
        if (task->Finished || task->ErrorCode != 0) {
            result.complete = task->Finished && task->ErrorCode == 0;
            result.error_code = task->ErrorCode;
            // A driver task's clean-up deletes its target unless it was taken over.
            task->Applied = result.complete;
            Remove(*task);
            return result;
        }
        // Another download finished first; ours is still on its way.
        finished_event_.Reset();
    }
    // Only this download ends: an image of several gigabytes the user is
    // fetching meanwhile must not go with a driver that took too long.
    std::uint64_t serial = 0;
    {
        std::scoped_lock lock(lock_);
        if (TMyDownTaskInfo* task = find()) {
            LeaveBatch(*task);
            task->Discard = true;
            serial = task->Serial;
        }
    }
    if (serial != 0) StopTaskSerial(serial);
    return result;
}

void TXunleiClass::Remove(TMyDownTaskInfo& task) {
    auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const auto& entry) { return entry.get() == &task; });
    if (it == tasks_.end()) return;
    std::unique_ptr<TMyDownTaskInfo> owned = std::move(*it);
    tasks_.erase(it);
    if (current_task_ == owned.get()) current_task_ = nullptr;
    CleanUp(*owned);
    if (OnTaskRemoved) OnTaskRemoved(*this, *owned);
}

void TXunleiClass::Park(TMyDownTaskInfo& task) {
    auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const auto& entry) { return entry.get() == &task; });
    if (it == tasks_.end()) return;
    std::unique_ptr<TMyDownTaskInfo> owned = std::move(*it);
    tasks_.erase(it);
    if (current_task_ == owned.get()) current_task_ = nullptr;
    ++parked_count_;
    // No file clean-up: the library's worker may still be writing the partial data.
    if (OnTaskRemoved) OnTaskRemoved(*this, *owned);
}

void TXunleiClass::CleanUp(TMyDownTaskInfo& task) {
    try {
        if (Real(task.Handle)) library_->DeleteTask(task.Handle);
        // Image and software downloads are large and chosen by the user: their
        // partial data stays for a later resume. Components get fresh names
        // every time and drivers are small, so theirs would only pile up.
        const bool keep_partial =
            (task.Kind == TDownKind::OSImage || task.Kind == TDownKind::Software) && !task.Discard;
        if (!keep_partial) {
            // The library's own files only: anything else named
            // "<target>.<something>" (a checksum list beside an image) is the user's.
            if (task.Param.FileName[0] != u'\0' && library_->Loaded()) library_->DelTempFile(task.Param);
            for (const char* suffix : xl::kPartialSuffixes) files_->Delete(task.Target + suffix);
        }
        // A finished image or software package stays where the user wanted
        // it; a file that was there before the task is not the task's.
        if (task.OwnsTarget && !task.Applied) files_->Delete(task.Target);
    } catch (...) {
        // Clean-up runs while tasks leave the list, also in the destructor:
        // a library failure here must not stop the others from leaving.
    }
}

}  // namespace kv
