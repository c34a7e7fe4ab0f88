#include "base/os/Process.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Log.h"
#include "base/Quote.h"
#include "base/Text.h"
#include "base/Win.h"

namespace kv {
namespace {

// How long a capture sleeps when the pipe is empty. Anonymous pipes cannot be
// waited on, so the reader polls; it never sleeps while data keeps coming.
constexpr DWORD kPollMs = 15;
// Bound on waiting for a killed tree to disappear (killing is asynchronous).
constexpr DWORD kEndWaitMs = 10000;
constexpr DWORD kPipeBufferBytes = 64 * 1024;

std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
    std::vector<std::string> forms;
    for (const auto& s : secrets) {
        if (s.empty()) continue;
        forms.push_back(s);
        // On the command line a secret with blanks, quotes or backslashes
        // appears in its quoted form, which the plain text does not match.
        std::string quoted = QuoteArg(s);
        if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"')
            quoted = quoted.substr(1, quoted.size() - 2);
        if (quoted != s) forms.push_back(std::move(quoted));
    }
    // Longest first, so a secret holding another one is masked whole.
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& f : forms) {
        for (std::size_t at = text.find(f); at != std::string::npos; at = text.find(f, at + 4))
            text.replace(at, f.size(), "****");
    }
    return text;
}

std::string ResolveWorkingFolder(std::string_view cmdline, const std::string& folder) {
    if (!folder.empty()) {
        if (DirectoryExists(folder)) return folder;
        LogWarning("working folder does not exist, not used: " + folder);
    }
    // A command line that is nothing but a program (quoted or not) runs in
    // that program's folder, as a double-click would.
    std::string whole = Trim(cmdline);
    if (whole.size() >= 2 && whole.front() == '"' && whole.find('"', 1) == whole.size() - 1)
        whole = whole.substr(1, whole.size() - 2);
    if (!whole.empty() && FileExists(whole)) return ParentFolder(whole);
    return {};
}

// PROC_THREAD_ATTRIBUTE_HANDLE_LIST: the child inherits exactly these handles,
// not every inheritable handle another thread of ours happens to have open.
// The API came with Vista, so it is looked up at run time; without it (XP)
// Valid() is false and plain inheritance is the fallback.
class HandleListAttribute {
public:
    explicit HandleListAttribute(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (!kernel) return;
        const auto init = Lookup<InitFn>(kernel, "InitializeProcThreadAttributeList");
        const auto update = Lookup<UpdateFn>(kernel, "UpdateProcThreadAttribute");
        delete_ = Lookup<DeleteFn>(kernel, "DeleteProcThreadAttributeList");
        if (!init || !update || !delete_ || handles_.empty()) return;
        SIZE_T size = 0;
        init(nullptr, 1, 0, &size);  // fails by design and reports the size
        if (size == 0) return;
        buffer_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (!init(list, 1, 0, &size)) return;
        // The list keeps a pointer to handles_, which lives as long as this object.
        if (!update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(), handles_.size() * sizeof(HANDLE),
                    nullptr, nullptr)) {
            delete_(list);
            return;
        }
        list_ = list;
    }
    ~HandleListAttribute() {
        if (list_) delete_(list_);
    }
    HandleListAttribute(const HandleListAttribute&) = delete;
    HandleListAttribute& operator=(const HandleListAttribute&) = delete;

    bool Valid() const { return list_ != nullptr; }
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

private:
    using InitFn = BOOL(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T);
    using UpdateFn = BOOL(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T, PVOID, PSIZE_T);
    using DeleteFn = VOID(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST);

    template <class Fn>
    static Fn Lookup(HMODULE module, const char* name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }

    std::vector<HANDLE> handles_;
    std::vector<unsigned char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    DeleteFn delete_ = nullptr;
};

// Reads whatever the child has written so far. Keeps one byte beyond
// kMaxCapture, so the cut can tell whether the last kept byte opens a
// double-byte character; everything beyond is read and dropped, so the
// child never blocks on a full pipe.
class PipeReader {
public:
    explicit PipeReader(HANDLE read) : read_(read) {}

    bool Open() const { return open_; }
    std::uint64_t Total() const { return total_; }

    // Reads until the pipe is empty; true when anything came.
    bool Drain() {
        bool any = false;
        char buf[16384];
        while (open_) {
            DWORD avail = 0;
            // False once every writer is gone and the pipe is empty.
            if (!PeekNamedPipe(read_, nullptr, 0, nullptr, &avail, nullptr)) {
                open_ = false;
                break;
            }
            if (avail == 0) break;
            DWORD got = 0;
            if (!ReadFile(read_, buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr)) {
                open_ = false;
                break;
            }
            if (got == 0) break;
            any = true;
            total_ += got;
            const std::size_t room = kMaxCapture + 1 - std::min(kept_.size(), kMaxCapture + 1);
            kept_.append(buf, std::min<std::size_t>(got, room));
        }
        return any;
    }

    std::string Text() const { return FromAnsi(TruncateMbcs(kept_, kMaxCapture, IsAnsiLeadByte)); }

private:
    HANDLE read_;
    bool open_ = true;
    std::string kept_;
    std::uint64_t total_ = 0;
};

enum class End { Exited, TimedOut, Cancelled, Failed };

End WaitForEnd(HANDLE process, HANDLE cancel, DWORD timeout_ms, PipeReader* reader) {
    const HANDLE handles[2] = {process, cancel};
    const DWORD count = cancel ? 2 : 1;
    const DWORD start = GetTickCount();  // differences stay right across the 49-day wrap
    for (;;) {
        const bool busy = reader && reader->Drain();
        DWORD slice = INFINITE;
        if (timeout_ms != INFINITE) {
            const DWORD elapsed = GetTickCount() - start;
            slice = elapsed >= timeout_ms ? 0 : timeout_ms - elapsed;
        }
        if (reader && reader->Open()) slice = busy ? 0 : std::min(slice, kPollMs);
        const DWORD r = WaitForMultipleObjects(count, handles, FALSE, slice);
        if (r == WAIT_OBJECT_0) return End::Exited;
        if (count == 2 && r == WAIT_OBJECT_0 + 1) return End::Cancelled;
        if (r != WAIT_TIMEOUT) return End::Failed;
        if (timeout_ms != INFINITE && GetTickCount() - start >= timeout_ms) return End::TimedOut;
    }
}

// Ends the tool and everything it started; without a job only the tool.
void EndTree(HANDLE job, HANDLE process) {
    if (!job || !TerminateJobObject(job, kWaitTimeoutCode)) TerminateProcess(process, kWaitTimeoutCode);
    WaitForSingleObject(process, kEndWaitMs);
    if (!job) return;
    // TerminateJobObject only starts the killing; callers (and tests) may look
    // for the children right after we return.
    const DWORD start = GetTickCount();
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
            info.ActiveProcesses == 0 || GetTickCount() - start >= kEndWaitMs)
            return;
        Sleep(10);
    }
}

// A job whose closing kills what is still inside, so a crash of this program
// never leaves a half-done tool running behind it.
UniqueHandle MakeKillOnCloseJob() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.Reset();
    return job;
}

// After a normal end, what the tool deliberately left running (a process
// started with "start", say) outlives it, as it would without the job.
void ReleaseSurvivors(HANDLE job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

struct Outcome {
    bool ok = false;
    std::uint32_t exit_code = 0;
    DWORD last_error = ERROR_SUCCESS;
    std::string error;  // masked; empty when ok
};

Outcome Fail(DWORD code, std::string text) {
    Outcome o;
    o.exit_code = code;
    o.last_error = code;
    o.error = std::move(text);
    return o;
}

// One runner behind every public form. `capture` null: no pipe, the child
// gets no handles of ours.
Outcome Run(std::string_view cmdline, const RunOptions& options, std::string* capture) {
    const std::string shown = MaskSecrets(std::string(cmdline), options.secrets);
    if (Trim(cmdline).empty()) return Fail(ERROR_INVALID_PARAMETER, "empty command line");

    // A capture must see the end, so "do not wait" does not apply to it.
    const DWORD timeout_ms = capture && options.timeout_ms == 0 ? INFINITE : options.timeout_ms;
    const bool wait = timeout_ms != 0;

    if (options.cancel && WaitForSingleObject(options.cancel, 0) == WAIT_OBJECT_0) {
        LogWarning("cancelled before start: " + shown);
        return Fail(kWaitTimeoutCode, "cancelled: " + shown);
    }

    const std::string folder = ResolveWorkingFolder(cmdline, options.working_folder);

    // Both pipe ends start non-inheritable; only the write end is made
    // inheritable, and the handle list hands it to this child alone.
    UniqueHandle read_end, write_end, null_input;
    if (capture) {
        if (!CreatePipe(read_end.Put(), write_end.Put(), nullptr, kPipeBufferBytes) ||
            !SetHandleInformation(write_end.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            const DWORD err = GetLastError();
            LogError("could not make the output pipe for: " + shown + ": " + WinErrorText(err));
            return Fail(err, "could not make the output pipe: " + WinErrorText(err));
        }
        // A tool that asks a question reads end-of-file instead of waiting for ever.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        null_input.Reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr));
    }
    std::vector<HANDLE> inherited;
    if (capture) {
        inherited.push_back(write_end.Get());
        if (null_input) inherited.push_back(null_input.Get());
    }
    HandleListAttribute handle_list(inherited);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = handle_list.Valid() ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = capture ? static_cast<WORD>(SW_HIDE) : options.show;
    if (capture) {
        si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = null_input.Get();
        si.StartupInfo.hStdOutput = write_end.Get();
        si.StartupInfo.hStdError = write_end.Get();
    }
    si.lpAttributeList = handle_list.Get();

    DWORD flags = NORMAL_PRIORITY_CLASS;
    if (wait) flags |= CREATE_SUSPENDED;  // into the job before it can start anything
    if (capture) flags |= CREATE_NO_WINDOW;
    if (handle_list.Valid()) flags |= EXTENDED_STARTUPINFO_PRESENT;
    // Windows 7 lets a process belong to one job only; if this program already
    // runs inside one (a launcher's, the compatibility assistant's), the child
    // must break away from it to enter ours.
    BOOL in_job = FALSE;
    if (wait && IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) && in_job) flags |= CREATE_BREAKAWAY_FROM_JOB;

    std::wstring line = ToWide(cmdline);
    const std::wstring wide_folder = ToWide(folder);
    PROCESS_INFORMATION pi{};
    auto create = [&] {
        return CreateProcessW(nullptr, line.data(), nullptr, nullptr, capture ? TRUE : FALSE, flags, nullptr,
                              folder.empty() ? nullptr : wide_folder.c_str(), &si.StartupInfo, &pi) != 0;
    };
    bool created = create();
    if (!created && (flags & CREATE_BREAKAWAY_FROM_JOB) && GetLastError() == ERROR_ACCESS_DENIED) {
        flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
        line = ToWide(cmdline);  // CreateProcessW may have written into the buffer
        created = create();
    }
    if (!created) {
        const DWORD err = GetLastError();
        LogError("could not start: " + shown + ": " + WinErrorText(err) + " (" + std::to_string(err) + ")");
        return Fail(err == ERROR_SUCCESS ? ERROR_INVALID_FUNCTION : err,
                    "could not start " + shown + ": " + WinErrorText(err));
    }
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // Our copies would keep the pipe open after the child is gone.
    write_end.Reset();
    null_input.Reset();

    const std::string pid = "[pid " + std::to_string(pi.dwProcessId) + "] ";
    LogInfo("run " + pid + shown + (folder.empty() ? std::string() : " (in " + folder + ")"));

    if (!wait) {
        LogInfo(pid + "started, not waited for");
        Outcome o;
        o.ok = true;
        return o;
    }

    UniqueHandle job = MakeKillOnCloseJob();
    if (job && !AssignProcessToJobObject(job.Get(), process.Get())) {
        LogWarning(pid + "not in a job (" + WinErrorText(GetLastError()) + "): a time-out ends only the tool itself");
        job.Reset();
    }
    if (ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
        const DWORD err = GetLastError();
        EndTree(job.Get(), process.Get());
        LogError(pid + "could not resume: " + WinErrorText(err));
        return Fail(err, "could not start " + shown + ": " + WinErrorText(err));
    }
    thread.Reset();

    PipeReader reader(read_end.Get());
    const End end = WaitForEnd(process.Get(), options.cancel, timeout_ms, capture ? &reader : nullptr);
    if (end != End::Exited) {
        const DWORD err = end == End::Failed ? GetLastError() : ERROR_SUCCESS;
        EndTree(job.Get(), process.Get());
        if (capture) {
            reader.Drain();
            *capture = reader.Text();
        }
        if (end == End::Failed) {
            LogError(pid + "waiting failed (" + WinErrorText(err) + "): ended the tool and its children");
            return Fail(err, "waiting for " + shown + " failed: " + WinErrorText(err));
        }
        const std::string why = end == End::TimedOut ? "time-out after " + std::to_string(timeout_ms) + " ms"
                                                     : std::string("cancelled");
        LogWarning(pid + why + ": ended the tool and its children, exit code 258");
        return Fail(kWaitTimeoutCode, why + ": " + shown);
    }

    Outcome o;
    o.ok = true;
    DWORD code = 0;
    if (!GetExitCodeProcess(process.Get(), &code)) code = GetLastError();
    o.exit_code = code;
    if (job) ReleaseSurvivors(job.Get());
    std::string note;
    if (capture) {
        reader.Drain();
        *capture = reader.Text();
        note = ", " + std::to_string(reader.Total()) + " bytes of output";
    }
    LogInfo(pid + "exit code " + std::to_string(code) + note);
    return o;
}

Outcome RunShell(const ShellCommand& cmd, const RunOptions& options, std::string* capture) {
    const Result<std::string> line = BuildCmdCommandLine(CommandInterpreterPath(), cmd.tool, cmd.args);
    if (!line) {
        const std::string text = MaskSecrets(line.error, options.secrets);
        LogError("refused to run through the command interpreter: " + text);
        return Fail(ERROR_INVALID_PARAMETER, text);
    }
    return Run(*line, options, capture);
}

// The last error is set last: logging and cleanup may change it.
Status Finish(const Outcome& o) {
    SetLastError(o.last_error);
    return o.ok ? Status::Ok() : Status::Fail(o.error, o.last_error);
}

// A tool that ran but did not exit with 0.
Status NonZeroExit(const Outcome& o, std::string_view cmdline, const RunOptions& options) {
    return Status::Fail("exit code " + std::to_string(o.exit_code) + ": " +
                        MaskSecrets(std::string(cmdline), options.secrets));
}

Result<std::uint32_t> ExitCodeOf(const Outcome& o) {
    const Status s = Finish(o);
    if (!s) return Result<std::uint32_t>::Fail(s.error, s.code);
    return Result<std::uint32_t>::Ok(o.exit_code);
}

Result<Captured> CapturedOf(const Outcome& o, std::string output) {
    const Status s = Finish(o);
    if (!s) return Result<Captured>::Fail(s.error, s.code);
    return Result<Captured>::Ok(Captured{std::move(output), o.exit_code});
}

}  // namespace

Result<std::uint32_t> RunProcess(std::string_view cmdline, const RunOptions& options) {
    return ExitCodeOf(Run(cmdline, options, nullptr));
}

Status RunProcessOk(std::string_view cmdline, const RunOptions& options) {
    const Outcome o = Run(cmdline, options, nullptr);
    if (o.ok && o.exit_code != 0) {
        SetLastError(ERROR_SUCCESS);
        return NonZeroExit(o, cmdline, options);
    }
    return Finish(o);
}

Result<Captured> RunAndCapture(std::string_view cmdline, const RunOptions& options) {
    std::string output;
    const Outcome o = Run(cmdline, options, &output);
    return CapturedOf(o, std::move(output));
}

Status RunShellCommand(const ShellCommand& cmd, const RunOptions& options) {
    const Outcome o = RunShell(cmd, options, nullptr);
    if (o.ok && o.exit_code != 0) {
        SetLastError(ERROR_SUCCESS);
        return NonZeroExit(o, BuildCommandLine(cmd.tool, cmd.args), options);
    }
    return Finish(o);
}

Result<Captured> RunShellCapture(const ShellCommand& cmd, const RunOptions& options) {
    std::string output;
    const Outcome o = RunShell(cmd, options, &output);
    return CapturedOf(o, std::move(output));
}

Result<std::uint32_t> RunShellCommandEx(const ShellCommand& cmd, const RunOptions& options) {
    return ExitCodeOf(RunShell(cmd, options, nullptr));
}

std::string CommandInterpreterPath() {
    wchar_t buf[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
    std::string dir = n > 0 && n <= MAX_PATH ? FromWide(std::wstring_view(buf, n)) : std::string("C:\\Windows\\System32");
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    return dir + "cmd.exe";
}

}  // namespace kv
