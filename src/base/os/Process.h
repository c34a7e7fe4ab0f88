#pragma once
// The only way an external tool is started. Windows only.
//
// Every runner:
//  - takes a complete command line (program path quoted, arguments quoted by
//    base/Quote.h) and an optional working folder (used when it exists;
//    otherwise, when the whole command line names an existing file, that
//    file's folder; otherwise inherited);
//  - starts the child inside a job object, so a time-out or a cancel ends the
//    tool and every process it started;
//  - logs the command line and the exit code (base/Log.h);
//  - never shows a message and never throws;
//  - fails with a Status/Result whose text says what happened (secrets
//    masked) and whose code tells the kinds apart: kWaitTimeoutCode (258)
//    after a time-out or a cancel, the Windows error when the tool could not
//    start, ERROR_INVALID_PARAMETER for a refused command line. The thread's
//    last error is left at the same code, for callers that look there.
// Output is read while the child runs (a tool writing more than the pipe
// holds never blocks); only the first kMaxCapture bytes are kept, converted
// from the ANSI code page. The pipe's read end is never inherited.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace kv {

constexpr DWORD kWaitTimeoutCode = 258;          // WAIT_TIMEOUT: the failure code of a time-out or cancel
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

// What a capture hands back: standard output and standard error together,
// and the exit code (for logging; callers that judge a tool by its output
// never read it).
struct Captured {
    std::string output;
    std::uint32_t exit_code = 0;
};

// The tool's exit code, whatever it is, once it ended within the time-out;
// 0 at once for timeout 0. After a normal end, processes the tool left
// running on purpose stay (only a time-out or cancel ends the tree).
Result<std::uint32_t> RunProcess(std::string_view cmdline, const RunOptions& options = {});
// RunProcess, and the exit code is 0 (another exit code fails, its text
// naming the code).
Status RunProcessOk(std::string_view cmdline, const RunOptions& options = {});
// Runs the tool with its output captured. Succeeds when its end was
// observed, whatever its exit code. Honours `cancel` and `timeout_ms`
// (timeout 0 counts as no time-out here); output read before a time-out or
// cancel is dropped with the failure.
Result<Captured> RunAndCapture(std::string_view cmdline, const RunOptions& options = {});

// Command-interpreter forms: the System32 cmd.exe by full path (never
// %COMSPEC%, which anyone can point elsewhere), as  cmd.exe /C ""tool" args".
// `tool` and `args` are checked with IsCmdSafe; an argument that cannot pass
// cmd unchanged is refused: the failure says which (secrets masked) and
// nothing is started. RunShellCommand succeeds only with exit code 0 (as
// RunProcessOk); RunShellCommandEx follows RunProcess and RunShellCapture
// RunAndCapture.
struct ShellCommand {
    std::string tool;                            // full path
    std::vector<std::string> args;
};
Status RunShellCommand(const ShellCommand& cmd, const RunOptions& options = {});
Result<Captured> RunShellCapture(const ShellCommand& cmd, const RunOptions& options = {});
Result<std::uint32_t> RunShellCommandEx(const ShellCommand& cmd, const RunOptions& options = {});

// GetSystemDirectory + "\\cmd.exe".
std::string CommandInterpreterPath();

}  // namespace kv
