#pragma once
// The only way an external tool is started. Windows only.
//
// Every runner:
//  - takes a complete command line (program path quoted, arguments quoted by
//    base/Quote.h) and an optional working folder (used when it exists;
//    otherwise, when the whole command line names an existing file, that
//    file's folder; otherwise inherited);
//  - starts the child inside a job object, so a time-out or a cancel ends the
//    tool and every process it started, and then reports exit code 258
//    (WAIT_TIMEOUT) and leaves last error 258;
//  - logs the command line and the exit code (base/Log.h);
//  - never shows a message and never throws.
// Output is read while the child runs (a tool writing more than the pipe
// holds never blocks); only the first kMaxCapture bytes are kept, converted
// from the ANSI code page. The pipe's read end is never inherited.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

constexpr DWORD kWaitTimeoutCode = 258;          // WAIT_TIMEOUT, as exit code and last error
constexpr std::size_t kMaxCapture = 65535;

struct RunOptions {
    std::string working_folder;                  // "" = see above
    WORD show = SW_HIDE;                         // window show state of the child (capture: always hidden)
    // 0 = start and do not wait (RunProcess only; a capture always waits);
    // INFINITE = wait for ever.
    DWORD timeout_ms = INFINITE;
    HANDLE cancel = nullptr;                     // optional event: set = end the tool now (reports 258)
    // Texts (passwords, keys) replaced by "****" wherever the command line or
    // an error text goes to the log or back to the caller; both the plain
    // text and its quoted form (QuoteArg) are masked.
    std::vector<std::string> secrets;
};

// True if the process started and, when waited for, ended within the
// time-out. Exit code 0 and true right away for timeout 0. When the process
// could not start, `exit_code` holds the Windows error (never 0) and so does
// the last error. After a normal end, processes the tool left running on
// purpose stay (only a time-out or cancel ends the tree).
bool RunProcess(std::string_view cmdline, std::uint32_t& exit_code, const RunOptions& options = {});
// RunProcess succeeded and the exit code is 0.
bool RunProcessOk(std::string_view cmdline, const RunOptions& options = {});
// Standard output and standard error together in `output`. True when the
// process started and its end was observed, whatever its exit code (which is
// returned in `exit_code` for logging only - callers judging by output never read it).
// Honours `cancel` and `timeout_ms` (false and 258 when either ends the tool;
// the output read so far is kept); timeout 0 counts as no time-out here.
bool RunAndCapture(std::string_view cmdline, std::string& output, const RunOptions& options = {},
                   std::uint32_t* exit_code = nullptr);

// Command-interpreter forms: the System32 cmd.exe by full path (never
// %COMSPEC%, which anyone can point elsewhere), as  cmd.exe /C ""tool" args".
// `tool` and `args` are checked with IsCmdSafe; an argument that cannot pass
// cmd unchanged is refused: false, and `error` says which (secrets masked),
// nothing is started and the last error is ERROR_INVALID_PARAMETER. On other
// failures `error` says what happened (could not start, time-out, exit code).
// RunShellCommand succeeds only with exit code 0 (as RunProcessOk);
// RunShellCommandEx follows RunProcess and RunShellCapture RunAndCapture.
struct ShellCommand {
    std::string tool;                            // full path
    std::vector<std::string> args;
};
bool RunShellCommand(const ShellCommand& cmd, std::string* error = nullptr, const RunOptions& options = {});
bool RunShellCapture(const ShellCommand& cmd, std::string& output, std::string* error = nullptr,
                     const RunOptions& options = {});
bool RunShellCommandEx(const ShellCommand& cmd, std::uint32_t& exit_code, std::string* error = nullptr,
                       const RunOptions& options = {});

// GetSystemDirectory + "\\cmd.exe".
std::string CommandInterpreterPath();

}  // namespace kv
