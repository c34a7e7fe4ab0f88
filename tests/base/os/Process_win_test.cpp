// The tool runners, seen from both sides: the stand-in probe.exe reports what
// it received (command line, arguments, folder) and does what it is told
// (output, exit code, sleeping, starting a child), so every case checks what
// really reached the tool and what really happened to its processes.
#include "base/os/Process.h"

#include <memory>

#include <gtest/gtest.h>

#include "support/Scratch.h"

#include <mutex>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Log.h"
#include "base/Quote.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "base/Win.h"
#include "standins/StandIns.h"
#include "support/LogCapture.h"

namespace kv {
namespace {

// Hang guard only: long enough for any loaded machine, never a measurement.
constexpr DWORD kGuardMs = 60000;

// What the probe writes about itself, one "key=value" line per fact.
struct Report {
    std::string cmdline;
    std::vector<std::string> args;  // args[0] is the program
    std::string cwd;
};

// Splits on '\n' and removes one trailing '\r'. An "arg[" line keeps the text after its first
// "]=". Unknown lines are ignored, and a fact the text lacks stays empty.
Report ParseReport(const std::string& text) {
    Report r;
    for (const std::string& raw : Split(text, '\n')) {
        const std::string line = !raw.empty() && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw;
        if (line.rfind("cmdline=", 0) == 0) r.cmdline = line.substr(8);
        else if (line.rfind("cwd=", 0) == 0) r.cwd = line.substr(4);
        else if (line.rfind("arg[", 0) == 0) r.args.push_back(line.substr(line.find("]=") + 2));
    }
    return r;
}

// Never cuts below three characters, so "C:\\" keeps its root separator while "C:\\x\\\\" becomes
// "C:\\x".
std::string NoTrailingSlash(std::string s) {
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

// `a` is taken by value, so the caller's vector is unchanged; the result is a followed by b.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// True when process `pid` is gone: it no longer exists, or it has ended.
// RunProcess returns only after the tree is gone, so no waiting here.
bool ProcessGone(DWORD pid) {
    // A process that cannot be opened counts as gone; one that can is gone only if its handle is
    // already signalled, since the wait is zero.
    UniqueHandle h(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h) return true;
    return WaitForSingleObject(h.Get(), 0) == WAIT_OBJECT_0;
}

void KillIfRunning(DWORD pid) {
    UniqueHandle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    // A zero wait returning WAIT_TIMEOUT means it is still running; only then is it terminated,
    // and the bounded wait lets it end before teardown goes on.
    if (h && WaitForSingleObject(h.Get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(h.Get(), 1);
        WaitForSingleObject(h.Get(), kGuardMs);
    }
}

// Each test gets the probe's path and a fresh scratch folder, and started_ collects the pids the
// tests learn of, for cleanup.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        probe_ = test::StandInPath("probe");
        ASSERT_TRUE(FileExists(probe_)) << probe_;
        scratch_ = std::make_unique<test::ScratchFolder>("proc");
        dir_ = scratch_->path();
        ASSERT_TRUE(scratch_->ok()) << dir_;
    }
    void TearDown() override {
        // Stray probes are killed first, so none still runs when the scratch folder is removed.
        for (DWORD pid : started_) KillIfRunning(pid);
        scratch_.reset();
    }


    std::string Path(std::string_view name) const { return dir_ + "\\" + std::string(name); }

    // probe.exe copied into `folder` under the sandbox (a tool installed
    // somewhere awkward); returns its full path.
    std::string ProbeIn(std::string_view folder) {
        // EXPECT rather than ASSERT, since this helper returns a value: a failure is recorded and
        // the caller goes on with the path.
        const std::string target_dir = Path(folder);
        EXPECT_TRUE(ForceDirectories(target_dir)) << target_dir;
        const std::string target = target_dir + "\\probe.exe";
        // FALSE lets CopyFileW overwrite an existing copy.
        EXPECT_TRUE(CopyFileW(ToWide(probe_).c_str(), ToWide(target).c_str(), FALSE)) << target;
        return target;
    }

    std::string Probe(const std::vector<std::string>& args) const { return BuildCommandLine(probe_, args); }

    // Waits (hang guard only) for a file a probe writes; its pid is then
    // remembered so TearDown can clean up after a failed case.
    DWORD WaitForPidFile(const std::string& path) {
        // Polls every 20 ms up to the guard. The file may exist before its number is written, so
        // only a parsed, positive pid counts; 0 means no pid arrived in time.
        for (DWORD waited = 0; waited < kGuardMs; waited += 20) {
            if (FileExists(path)) {
                const auto bytes = ReadFileBytes(path);
                std::int64_t pid = 0;
                if (bytes && ParseInt64(*bytes, pid) && pid > 0) {
                    started_.push_back(static_cast<DWORD>(pid));
                    return static_cast<DWORD>(pid);
                }
            }
            Sleep(20);
        }
        return 0;
    }

    Report ReadReport(const std::string& path) const {
        const auto bytes = ReadFileBytes(path);
        EXPECT_TRUE(bytes) << bytes.error;
        // An empty Report on a read failure makes the caller's comparisons fail instead of reading
        // a missing value.
        return bytes ? ParseReport(*bytes) : Report{};
    }

    std::string probe_;
    std::unique_ptr<test::ScratchFolder> scratch_;
    std::string dir_;
    std::vector<DWORD> started_;
};

// ---- capture ---------------------------------------------------------------

TEST_F(ProcessTest, CaptureReadsLargeOutputWhileTheToolRunsAndKeepsTheFirst65535Bytes) {
    // 200 KB is far more than a pipe holds: a reader that waited for the end
    // first would leave the tool blocked for ever (the guard then reports 258).
    RunOptions guard;
    guard.timeout_ms = kGuardMs;
    // The probe writes 200 KB; the run must still end in time, and the capture keep only the first
    // kMaxCapture bytes.
    const Result<Captured> ran = RunAndCapture(Probe({"--quiet", "--stdout-bytes", "204800"}), guard);
    ASSERT_TRUE(ran) << ran.error;
    // Exit 0: every write succeeded, so the rest was drained, not cut off.
    EXPECT_EQ(ran->exit_code, 0u);
    const std::string& out = ran->output;
    ASSERT_EQ(out.size(), kMaxCapture);
    // The probe's pattern restarts every 4096 bytes, so byte 27 is 'b' and byte 4096 is 'a' again.
    // The ASSERT stops at the first wrong byte instead of reporting thousands.
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], static_cast<char>('a' + (i % 4096) % 26)) << "at " << i;
}

TEST_F(ProcessTest, CaptureTakesStdoutAndStderrTogetherFromTheAnsiCodePage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string expected;
    };
    // Both streams land in one output in the order the tool wrote them, and empty output is a
    // success.
    const Case cases[] = {
        {"nothing", {"--quiet"}, ""},
        {"stderr only", {"--quiet", "--stderr-text", "only on stderr"}, "only on stderr"},
        {"both, in order", {"--quiet", "--stdout-text", "out;", "--stderr-text", "err"}, "out;err"},
        // The tool writes code page 936 bytes; we hand back UTF-8.
        {"ANSI text", {"--quiet", "--ansi", "--stdout-text", "中文 输出"}, "中文 输出"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<Captured> ran = RunAndCapture(Probe(c.args));
        ASSERT_TRUE(ran) << ran.error;
        EXPECT_EQ(ran->output, c.expected);
    }
}

TEST_F(ProcessTest, CaptureCutBeforeADoubleByteCharacterNeverSplitsIt) {
    // 65534 ASCII bytes, then GBK pairs: byte 65535 is a lead byte whose
    // partner lies beyond the limit, so the kept text ends before it.
    Result<Captured> ran =
        RunAndCapture(Probe({"--quiet", "--ansi", "--stdout-bytes", "65534", "--stdout-text", "中文中文"}));
    ASSERT_TRUE(ran) << ran.error;
    // Only the 65534 ASCII bytes survive the cut; the partial pair is dropped, so the text stays
    // valid UTF-8.
    ASSERT_EQ(ran->output.size(), 65534u);
    EXPECT_TRUE(IsValidUtf8(ran->output));
    // The last kept byte is ASCII byte number 65533 of the probe's pattern.
    EXPECT_EQ(ran->output.back(), static_cast<char>('a' + (65533 % 4096) % 26));
    // One byte less of ASCII and the first character fits whole.
    ran = RunAndCapture(Probe({"--quiet", "--ansi", "--stdout-bytes", "65533", "--stdout-text", "中文中文"}));
    ASSERT_TRUE(ran) << ran.error;
    // With 65533 ASCII bytes, the first pair ends exactly at byte 65535 and is kept; in UTF-8 that
    // character takes 3 bytes, so the output has 65536.
    ASSERT_EQ(ran->output.size(), 65533u + 3u);
    EXPECT_EQ(ran->output.substr(65533), "中");
}

// ---- exit codes ------------------------------------------------------------

TEST_F(ProcessTest, ExitCodesPassThroughEveryRunner) {
    // The last code exceeds the largest signed 32-bit value, so any signed conversion on the way
    // would change it.
    for (const std::uint32_t code : {0u, 1u, 255u, 3221225477u}) {
        SCOPED_TRACE(code);
        const std::vector<std::string> args = {"--quiet", "--exit", std::to_string(code)};
        const Result<std::uint32_t> direct = RunProcess(Probe(args));
        ASSERT_TRUE(direct) << direct.error;
        EXPECT_EQ(*direct, code);
        const Status direct_ok = RunProcessOk(Probe(args));
        // The Ok variants fail on a nonzero code and must name the code in their error.
        EXPECT_EQ(static_cast<bool>(direct_ok), code == 0);
        if (code != 0) {
            EXPECT_NE(direct_ok.error.find(std::to_string(code)), std::string::npos) << direct_ok.error;
        }

        const Result<Captured> captured = RunAndCapture(Probe(args));
        ASSERT_TRUE(captured) << "a capture succeeds whatever the exit code: " << captured.error;
        EXPECT_EQ(captured->exit_code, code);

        // The same codes must survive the trip through the command interpreter.
        const ShellCommand shell{probe_, args};
        const Result<std::uint32_t> through_cmd = RunShellCommandEx(shell);
        ASSERT_TRUE(through_cmd) << through_cmd.error;
        EXPECT_EQ(*through_cmd, code);
        const Status shell_ok = RunShellCommand(shell);
        EXPECT_EQ(static_cast<bool>(shell_ok), code == 0) << shell_ok.error;
        if (code != 0) {
            EXPECT_NE(shell_ok.error.find(std::to_string(code)), std::string::npos) << shell_ok.error;
        }
    }
}

TEST_F(ProcessTest, TimeoutZeroReportsSuccessAtOnceWithoutWaiting) {
    // The probe waits for an event only we can set, then exits 7: if
    // RunProcess waited for it, the probe could not still be running here.
    const std::wstring event_name = L"kv-proc-go-" + std::to_wstring(GetCurrentProcessId());
    // Manual-reset and initially unset. The name carries this process's id, so test runs in
    // parallel do not share it.
    UniqueHandle named(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    ASSERT_TRUE(named);
    const std::string pid_file = Path("pid.txt");

    RunOptions options;
    // With a time-out of 0, RunProcess starts the tool and reports success at once, without its
    // exit code.
    options.timeout_ms = 0;
    const Result<std::uint32_t> code =
        RunProcess(Probe({"--quiet", "--exit", "7", "--pid-file", pid_file, "--wait-event", FromWide(event_name)}),
                   options);
    ASSERT_TRUE(code) << code.error;
    EXPECT_EQ(*code, 0u);

    const DWORD pid = WaitForPidFile(pid_file);
    ASSERT_NE(pid, 0u);
    UniqueHandle probe(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    ASSERT_TRUE(probe);
    // A zero wait that times out shows the probe was still running when RunProcess returned.
    EXPECT_EQ(WaitForSingleObject(probe.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "RunProcess waited";
    // Releases the probe, then shows that its real exit code, 7, was never reported.
    SetEvent(named.Get());
    ASSERT_EQ(WaitForSingleObject(probe.Get(), kGuardMs), WAIT_OBJECT_0);
    DWORD real = 0;
    GetExitCodeProcess(probe.Get(), &real);
    EXPECT_EQ(real, 7u) << "the tool failed, and timeout 0 still reported success";
}

// ---- time-out and cancel end the whole tree ---------------------------------

// Each runner's answer reduced to what these cases look at.
struct Runner {
    const char* name;
    // Every runner takes RunOptions, so both can be driven by a time-out or a cancel.
    Status (*run)(const std::string& cmdline, const RunOptions& options);
};

template <class T>
Status AsStatus(const Result<T>& r) {
    // Drops the value and keeps the error and code, so both runners can be checked the same way.
    return r ? Status::Ok() : Status::Fail(r.error, r.code);
}

const Runner kRunners[] = {
    {"RunProcess", [](const std::string& l, const RunOptions& o) { return AsStatus(RunProcess(l, o)); }},
    {"RunAndCapture", [](const std::string& l, const RunOptions& o) { return AsStatus(RunAndCapture(l, o)); }},
};

TEST_F(ProcessTest, TimeOutEndsTheToolAndItsChildrenAndReports258) {
    for (const auto& runner : kRunners) {
        SCOPED_TRACE(runner.name);
        const std::string pid_file = Path(std::string(runner.name) + "-child.txt");
        // The probe and its child would sleep two minutes. A time-out too short
        // for a slow start (the child not made yet) is retried with a longer one.
        DWORD child = 0;
        for (const DWORD timeout : {2000u, 10000u, 40000u}) {
            RunOptions options;
            options.timeout_ms = timeout;
            // Cleared first, so a runner that set no last error could not pass by chance.
            SetLastError(0);
            const Status ran = runner.run(Probe({"--quiet", "--spawn-child-sleep-ms", "120000", "--pid-file",
                                                 pid_file, "--sleep-ms", "120000"}),
                                          options);
            EXPECT_FALSE(ran);
            // The runner must report the time-out both as the thread's last error and as the
            // status code.
            EXPECT_EQ(GetLastError(), kWaitTimeoutCode);
            EXPECT_EQ(ran.code, kWaitTimeoutCode);
            // The pid file exists only once the child does, so the first attempt that saw it ends
            // the retries.
            if (FileExists(pid_file)) {
                child = WaitForPidFile(pid_file);
                break;
            }
        }
        ASSERT_NE(child, 0u) << "the probe never started its child";
        // No waiting: the runner returns only after the whole tree is gone.
        EXPECT_TRUE(ProcessGone(child)) << "the grandchild outlived the time-out";
    }
}

TEST_F(ProcessTest, CancelEndsTheToolAndItsChildrenAndReports258) {
    for (const auto& runner : kRunners) {
        SCOPED_TRACE(runner.name);
        const std::string pid_file = Path(std::string(runner.name) + "-child.txt");
        WinEvent cancel;
        ASSERT_TRUE(cancel.Valid());
        Status result;
        DWORD last_error = 0;
        // The runner blocks, so it runs on a worker thread while this thread waits for the child
        // and then sets the cancel.
        Thread worker;
        // No time-out: only the cancel can end it before the probe's own two
        // minutes are up (and then the probe exits 0, failing the checks).
        ASSERT_TRUE(worker.Start([&] {
            RunOptions options;
            options.cancel = cancel.Handle();
            result = runner.run(Probe({"--quiet", "--spawn-child-sleep-ms", "120000", "--pid-file", pid_file,
                                       "--sleep-ms", "120000"}),
                                options);
            // Read inside the worker because the last error belongs to each thread.
            last_error = GetLastError();
        }));
        const DWORD child = WaitForPidFile(pid_file);
        cancel.Set();
        // The join must come before reading result and last_error, which the worker writes.
        ASSERT_TRUE(worker.Join());
        ASSERT_NE(child, 0u);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.code, kWaitTimeoutCode);
        EXPECT_EQ(last_error, kWaitTimeoutCode);
        EXPECT_TRUE(ProcessGone(child)) << "the grandchild outlived the cancel";
    }
}

TEST_F(ProcessTest, CancelSetBeforehandStartsNothing) {
    // Manual reset and already set, so it stays set for both runners in turn.
    WinEvent cancel(WinEvent::Mode::ManualReset, true);
    RunOptions options;
    options.cancel = cancel.Handle();
    const std::string pid_file = Path("pid.txt");
    for (const auto& runner : kRunners) {
        SCOPED_TRACE(runner.name);
        const Status ran = runner.run(Probe({"--quiet", "--pid-file", pid_file}), options);
        EXPECT_FALSE(ran);
        EXPECT_EQ(ran.code, kWaitTimeoutCode);
    }
    // No pid file means neither runner started the probe.
    EXPECT_FALSE(FileExists(pid_file));
}

// ---- arguments -------------------------------------------------------------

// Arguments a path, label or password can hold; each must arrive unchanged.
const std::vector<std::string> kAwkwardArgs = {
    "&", "%PATH%", "!x!", "a^b|c<d>e", "with blank", R"(say "hi")", R"(C:\trail\)", R"(C:\dir with blank\)",
    "", "中文 路径", "tab\there", R"(\\server\share\)", R"(a\\"b)",
};

TEST_F(ProcessTest, RunDirectlyEveryArgumentReachesAToolInAnAwkwardFolder) {
    // A tool folder with blanks, parentheses and '&', on top of the awkward arguments.
    const std::string tool = ProbeIn("tools (x86)\\my probe & co");
    {
        SCOPED_TRACE("RunProcess, report in a file");
        const std::string report_file = Path("report.txt");
        const std::vector<std::string> args = Concat({"--out-file", report_file}, kAwkwardArgs);
        const Status ran = RunProcessOk(BuildCommandLine(tool, args));
        ASSERT_TRUE(ran) << ran.error;
        const Report r = ReadReport(report_file);
        // args[0] is the tool's own path, so the expected list starts with it.
        EXPECT_EQ(r.args, Concat({tool}, args));
    }
    {
        SCOPED_TRACE("RunAndCapture, report on stdout");
        // --ansi makes the probe write its report to stdout, where RunAndCapture reads it.
        const std::vector<std::string> args = Concat({"--ansi"}, kAwkwardArgs);
        const Result<Captured> ran = RunAndCapture(BuildCommandLine(tool, args));
        ASSERT_TRUE(ran) << ran.error;
        EXPECT_EQ(ParseReport(ran->output).args, Concat({tool}, args));
    }
}

TEST_F(ProcessTest, ThroughCmdSafeArgumentsReachTheToolUnchanged) {
    const std::string tool = ProbeIn("tools (x86)\\my probe");
    // Only arguments the command interpreter cannot change: blanks, an empty one, trailing
    // backslashes, '=', ',', ';' and parentheses.
    const std::vector<std::string> args = {
        "--ansi", "plain", "with blank", R"(C:\trail\)", R"(C:\dir with blank\)", "中文 路径",
        "a=b,c;d", "(paren)", "", "tab\there", R"(\\server\share\)",
    };
    const Result<Captured> ran = RunShellCapture({tool, args});
    ASSERT_TRUE(ran) << ran.error;
    const Report r = ParseReport(ran->output);
    EXPECT_EQ(r.args, Concat({tool}, args)) << ran->output;
    // A successful run leaves no error text.
    EXPECT_TRUE(ran.error.empty()) << ran.error;
}

TEST_F(ProcessTest, ThroughCmdUnsafeArgumentsAreRefusedAndNothingStarts) {
    const std::string pid_file = Path("pid.txt");
    const std::string unsafe[] = {"a&b", "%PATH%", "!x!", "a^b", "a|b", "a<b", "a>b", R"(say "hi")", "line\nbreak",
                                  "cr\rhere"};
    for (const std::string& arg : unsafe) {
        SCOPED_TRACE(arg);
        const ShellCommand cmd{probe_, {"--pid-file", pid_file, arg}};
        SetLastError(0);
        const Status refused = RunShellCommand(cmd);
        EXPECT_FALSE(refused);
        // A refusal sets ERROR_INVALID_PARAMETER both as the last error and as the code, and its
        // text names the offending argument.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(refused.code, static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
        EXPECT_NE(refused.error.find(arg), std::string::npos) << "the error should name the argument: " << refused.error;
        const Result<std::uint32_t> code = RunShellCommandEx(cmd);
        EXPECT_FALSE(code);
        EXPECT_NE(code.code, 0u);
        EXPECT_FALSE(code.error.empty());
        const Result<Captured> captured = RunShellCapture(cmd);
        EXPECT_FALSE(captured);
        EXPECT_FALSE(captured.error.empty());
    }
    // A '%' in the tool's own path is refused as well.
    const Status refused = RunShellCommand({Path("100%\\probe.exe"), {}});
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused.error.empty());
    // The probe writes its pid file only if it runs, so a missing file shows that no refused
    // command started.
    EXPECT_FALSE(FileExists(pid_file)) << "a refused command ran";
}

TEST_F(ProcessTest, CommandInterpreterIsTheSystemOneByFullPath) {
    wchar_t sys[MAX_PATH + 1] = {};
    ASSERT_GT(GetSystemDirectoryW(sys, MAX_PATH + 1), 0u);
    // The interpreter must be cmd.exe in the system directory; the trailing separator is trimmed
    // so the join never doubles it.
    const std::string expected = NoTrailingSlash(FromWide(sys)) + "\\cmd.exe";
    EXPECT_TRUE(SameText(CommandInterpreterPath(), expected)) << CommandInterpreterPath();
    // %COMSPEC% is anyone's to change; it must not matter.
    wchar_t saved[MAX_PATH + 1] = {};
    const DWORD saved_len = GetEnvironmentVariableW(L"COMSPEC", saved, MAX_PATH + 1);
    ASSERT_TRUE(SetEnvironmentVariableW(L"COMSPEC", ToWide(probe_).c_str()));
    const Result<Captured> ran = RunShellCapture({probe_, {"--ansi"}});
    // Restored right after the run, before any ASSERT can end the test and leave it changed.
    SetEnvironmentVariableW(L"COMSPEC", saved_len > 0 && saved_len <= MAX_PATH ? saved : nullptr);
    ASSERT_TRUE(ran) << ran.error;
    // The probe's own command line must begin with its quoted path, which shows cmd really ran the
    // tool.
    EXPECT_TRUE(StartsWithText(ParseReport(ran->output).cmdline, "\"" + probe_ + "\""))
        << "cmd did not run the tool: " << ran->output;
}

// ---- working folder --------------------------------------------------------

TEST_F(ProcessTest, WorkingFolderGivenElseTheToolsOwnElseInherited) {
    const std::string given = Path("given folder");
    ASSERT_TRUE(ForceDirectories(given));
    const std::string tool_blank = ProbeIn("tool dir");
    const std::string tool_plain = ProbeIn("tooldir");
    const std::string missing = Path("missing");
    wchar_t cwd[MAX_PATH + 1] = {};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH + 1, cwd), 0u);
    // The test process's current folder, which a started tool inherits when no other folder is
    // chosen.
    const std::string inherited = FromWide(cwd);

    struct Case {
        const char* name;
        std::string cmdline;
        std::string folder;
        std::string expected;
    };
    // The rule: a given folder that exists is used. Otherwise, a line that is nothing but the
    // tool, bare or quoted, runs in the tool's own folder, and a line with arguments inherits the
    // caller's folder.
    const Case cases[] = {
        {"given folder exists", Probe({"--ansi", "--cwd"}), given, given},
        {"given folder missing, line is only the quoted tool", QuoteProgram(tool_blank), missing, Path("tool dir")},
        {"no folder, line is only the bare tool", tool_plain, "", Path("tooldir")},
        {"given folder missing, line has arguments", BuildCommandLine(tool_plain, {"--cwd"}), missing, inherited},
        {"no folder, line has arguments", Probe({"--cwd"}), "", inherited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.working_folder = c.folder;
        const Result<Captured> ran = RunAndCapture(c.cmdline, options);
        ASSERT_TRUE(ran) << c.cmdline << ": " << ran.error;
        const Report r = ParseReport(ran->output);
        EXPECT_TRUE(SameText(NoTrailingSlash(r.cwd), NoTrailingSlash(c.expected))) << r.cwd << " vs " << c.expected;
    }
    // RunProcess follows the same rule (it has no output; the probe writes a file).
    RunOptions options;
    options.working_folder = given;
    const std::string report_file = Path("report.txt");
    const Status ran = RunProcessOk(Probe({"--out-file", report_file}), options);
    ASSERT_TRUE(ran) << ran.error;
    EXPECT_TRUE(SameText(NoTrailingSlash(ReadReport(report_file).cwd), given));
}

// ---- failures --------------------------------------------------------------

TEST_F(ProcessTest, ACommandThatCannotStartFails) {
    const std::string missing = BuildCommandLine(Path("no such tool.exe"), {"x"});
    // Even with a time-out of 0, which otherwise reports success at once, a tool that cannot start
    // is a failure.
    for (const DWORD timeout : {INFINITE, 0u}) {
        SCOPED_TRACE(timeout);
        RunOptions options;
        options.timeout_ms = timeout;
        SetLastError(0);
        const Result<std::uint32_t> code = RunProcess(missing, options);
        EXPECT_FALSE(code);
        EXPECT_NE(GetLastError(), 0u);
        // The code carries the system's reason for the failed start, and the error text is never
        // empty.
        EXPECT_NE(code.code, 0u) << "the Windows error says why it did not start";
        EXPECT_FALSE(code.error.empty());
        EXPECT_FALSE(RunProcessOk(missing, options));
        EXPECT_FALSE(RunAndCapture(missing, options));
    }
    // An empty or blank command line fails.
    EXPECT_FALSE(RunProcess(""));
    EXPECT_FALSE(RunProcess("   "));
    // Through cmd the interpreter itself starts, and reports the missing tool.
    const Status through_cmd = RunShellCommand({Path("no such tool.exe"), {}});
    EXPECT_FALSE(through_cmd);
    EXPECT_FALSE(through_cmd.error.empty());
}

// ---- log -------------------------------------------------------------------

using test::LogCapture;

TEST_F(ProcessTest, LogShowsCommandLineAndExitCodeButNeverASecret) {
    // A quote, a blank and a backslash make the quoted form of the secret differ from the raw one,
    // so both forms, and fragments of it, can be looked for in the log.
    const std::string secret = R"(s3cr "et\ pw)";
    RunOptions options;
    options.secrets = {secret};
    LogCapture log;
    const Result<std::uint32_t> code = RunProcess(Probe({"--quiet", "--exit", "3", "/p:" + secret}), options);
    ASSERT_TRUE(code) << code.error;
    EXPECT_EQ(*code, 3u);
    const Status not_ok = RunProcessOk(Probe({"--quiet", "--exit", "3", "/p:" + secret}), options);
    EXPECT_FALSE(not_ok);
    EXPECT_EQ(not_ok.error.find(secret), std::string::npos) << not_ok.error;

    // Refused because of the '&', and even that refusal must not repeat the secret.
    const Status refused = RunShellCommand({probe_, {"pw&" + secret}}, options);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error.find(secret), std::string::npos) << refused.error;

    const std::string text = log.Text();
    EXPECT_NE(text.find("probe.exe"), std::string::npos) << text;
    EXPECT_NE(text.find("exit code 3"), std::string::npos) << text;
    // The log shows each secret masked as four asterisks in place of its text.
    EXPECT_NE(text.find("/p:****"), std::string::npos) << text;
    for (const std::string& form : {secret, QuoteArg(secret), std::string("s3cr"), std::string("et\\")})
        EXPECT_EQ(text.find(form), std::string::npos) << "log shows " << form << ":\n" << text;
}

}  // namespace
}  // namespace kv
