// Start-up roles: in-process with hooks, and end to end with the real program.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string_view>

#include "base/File.h"
#include "base/Handle.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Quote.h"
#include "base/Registry.h"
#include "base/Win.h"
#include "base/os/OsFacts.h"
#include "base/os/SystemUtil.h"
#include "shell/AppConfig.h"
#include "shell/Startup.h"
#include "standins/StandIns.h"
#include "support/LogCapture.h"

namespace kv {
namespace {

// The built program lies beside the test executable; tests copy it into D: folders so it runs from
// a foreign or a home location.
std::string KelvarinExe() { return test::TestExeFolder() + "\\Kelvarin.exe"; }

// Writes a file after creating its folders. An ASSERT in a void helper only leaves the helper, so
// the test body goes on after a failure here.
void Put(const std::string& path, std::string_view text) {
    ASSERT_TRUE(ForceDirectories(ParentFolder(path)));
    ASSERT_TRUE(WriteFileAtomic(path, text));
}

// Overwrites an existing target (bFailIfExists is FALSE); a failure names the target with the last
// error.
void CopyInto(const std::string& from, const std::string& to) {
    ASSERT_TRUE(ForceDirectories(ParentFolder(to)));
    ASSERT_TRUE(CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE)) << LastErrorText(to);
}

// Removes the home, download and app folders the tests write, before and after each test, so each
// test starts without them.
void Clean() {
    for (const char* d : {R"(D:\Kelvarin)", R"(D:\Downloads)", R"(D:\App)"})
        if (DirectoryExists(d)) ShellDeleteFiles(d);
}

// An empty handle and pid 0 mean CreateProcessW failed; callers assert on the handle.
struct Started {
    UniqueHandle process;
    DWORD pid = 0;
};

Started Start(const std::string& exe, const std::vector<std::string>& args) {
    std::wstring cmd = ToWide(BuildCommandLine(exe, args));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    Started s;
    // The working directory is the executable's own folder. The thread handle is closed at once
    // because only the process is waited on.
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       ToWide(ExcludeTrailingBackslash(ExtractFilePath(exe))).c_str(), &si, &pi)) {
        CloseHandle(pi.hThread);
        s.process.Reset(pi.hProcess);
        s.pid = pi.dwProcessId;
    }
    return s;
}

// A hang guard, not a timing: generous, and only a failure when exceeded.
constexpr DWORD kGuardMs = 60000;

// Returns the exit code. On a hang the process is killed with 99 and 0xDEAD is returned, so the
// caller's exit-code check fails as well.
DWORD WaitExit(Started& s) {
    if (WaitForSingleObject(s.process.Get(), kGuardMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "process " << s.pid << " did not end within " << kGuardMs / 1000 << " s; ended it";
        TerminateProcess(s.process.Get(), 99);
        return 0xDEAD;
    }
    DWORD code = 0;
    GetExitCodeProcess(s.process.Get(), &code);
    return code;
}

// Polls every 100 ms, up to 600 rounds within the guard, for a visible main-class window owned by
// pid. Hidden windows are skipped, and null is returned on time-out.
HWND WaitForMainWindow(DWORD pid) {
    for (DWORD waited = 0; waited < kGuardMs; waited += 100) {
        for (HWND w = FindWindowW(kMainWindowClass, nullptr); w; w = FindWindowExW(nullptr, w, kMainWindowClass, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid && IsWindowVisible(w)) return w;
        }
        Sleep(100);
    }
    return nullptr;
}

// Counts main-class windows of every process, visible or hidden.
int CountMainWindows() {
    int n = 0;
    for (HWND w = FindWindowW(kMainWindowClass, nullptr); w; w = FindWindowExW(nullptr, w, kMainWindowClass, nullptr)) ++n;
    return n;
}

// The parameters are split back with CommandLineToArgvW as the task scheduler would split them.
// "SCHTASKS.EXE " supplies argv[0], which the loop skips from index 1. The /TR value must stay one
// argument holding the quoted path plus /runonce, despite the spaces and parentheses in the path.
TEST(Startup, ScheduledTaskKeepsTheProgramQuotedInsideTheTask) {
    const std::string program = R"(C:\Program Files (x86)\Kel varin\Kelvarin.exe)";
    const std::string params = ScheduleTaskParameters(program);
    int argc = 0;
    LocalMemory argv(CommandLineToArgvW(ToWide("SCHTASKS.EXE " + params).c_str(), &argc));
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(FromWide(argv.As<LPWSTR>()[i]));
    const std::vector<std::string> want = {"/Create", "/TN", "Kelvarin", "/TR",
                                           "\"" + program + "\" /runonce", "/RU", R"(NT AUTHORITY\SYSTEM)",
                                           "/SC", "ONLOGON", "/F"};
    EXPECT_EQ(args, want) << params;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    // Also clears injected OS facts and the DisableCMD policy value that the relaunch test writes.
    void TearDown() override {
        Clean();
        SetOsFacts(nullptr);
        registry::DeleteValue(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD");
    }
};

// C has ten times D's free space, yet the expected home is D:\Kelvarin\. The run from a
// channel-named copy must relaunch the home copy rather than open a window.
TEST_F(StartupTest, RelaunchOfTheHomeCopyHappensAfterCleanup) {
    auto facts = std::make_unique<FixedOsFacts>();
    DriveFacts c, d;
    c.letter = 'C';
    c.free_for_caller = 100ULL << 30;
    d.letter = 'D';
    d.free_for_caller = 10ULL << 30;
    facts->drives = {c, d};
    facts->windows_dir = R"(C:\windows)";
    SetOsFacts(std::move(facts));
    Put(R"(D:\Downloads\Data\Config)", "[Config]\r\nGeneral=1\r\n");
    CopyInto(KelvarinExe(), R"(D:\Downloads\Kelvarin_d7.exe)");
    // DisableCMD starts at 1. Constructing TAppConfig sets it to 0 (checked below), and the
    // relaunch hook reads it again to prove it is back to 1 before the hand-over.
    ASSERT_TRUE(registry::WriteInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", 1));

    AppConfigHooks ch;
    ch.program_file = R"(D:\Downloads\Kelvarin_d7.exe)";
    ch.params = std::vector<std::string>{};
    ch.show_message = [](const std::string& text, const std::string&, MessageIcon) { ADD_FAILURE() << text; };
    ch.restore_support_files = [](TAppConfig&) { return Status::Ok(); };
    TAppConfig config(ch);
    ASSERT_EQ(registry::ReadInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", -1), 0);

    StartupHooks hooks;
    std::string proposed, relaunched, relaunchParams;
    int policyAtRelaunch = -1;
    bool tempGoneAtRelaunch = false;
    // Accepts the proposed folder unchanged and records it.
    hooks.installer_dialog = [&](const std::string& p) {
        proposed = p;
        return std::optional<std::string>(p);
    };
    // Samples state at the moment of relaunch: the policy value and whether TempDir is already
    // gone. Returning true reports the relaunch as started.
    hooks.relaunch = [&](const std::string& program, const std::string& params) {
        relaunched = program;
        relaunchParams = params;
        policyAtRelaunch = registry::ReadInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", -1);
        tempGoneAtRelaunch = !DirectoryExists(config.TempDir);
        return true;
    };
    hooks.run_main_window = [] {
        ADD_FAILURE() << "the foreign copy must not open the window";
        return 1;
    };
    EXPECT_EQ(RunStartup(config, hooks), 0);
    EXPECT_EQ(proposed, R"(D:\Kelvarin\)");
    EXPECT_EQ(relaunched, R"(D:\Kelvarin\Kelvarin.exe)");
    // The dummy "x" stands in for argv[0]; the relaunch parameters must be exactly the original
    // program path, kept as one argument.
    EXPECT_EQ(SplitCommandLine("x " + relaunchParams), (std::vector<std::string>{"x", R"(D:\Downloads\Kelvarin_d7.exe)"}));
    EXPECT_EQ(policyAtRelaunch, 1) << "the policy is back before this process hands over";
    EXPECT_TRUE(tempGoneAtRelaunch);
    EXPECT_TRUE(FileExists(R"(D:\Kelvarin\Kelvarin.exe)"));
}

// End to end: the copy named Kelvarin_d7.exe run with /silent exits 0 and leaves a home copy. The
// home Config holds channel "7" taken from the file name, no main window is open, and a
// common-desktop shortcut points to the home copy.
TEST_F(StartupTest, FirstSilentRunFromAForeignFolderCreatesTheHomeCopy) {
    Put(R"(D:\Downloads\Data\Config)", "[Config]\r\nGeneral=1\r\n");
    CopyInto(KelvarinExe(), R"(D:\Downloads\Kelvarin_d7.exe)");
    Started run = Start(R"(D:\Downloads\Kelvarin_d7.exe)", {"/silent"});
    ASSERT_TRUE(run.process);
    EXPECT_EQ(WaitExit(run), 0u);
    EXPECT_TRUE(FileExists(R"(D:\Kelvarin\Kelvarin.exe)"));
    EXPECT_EQ(IniFile(R"(D:\Kelvarin\Data\Config)").ReadString("Config", "Channel", ""), "7");
    EXPECT_EQ(CountMainWindows(), 0) << "a silent hand-over opens no window";
    const std::string desktop = GetSpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + "\\Kelvarin超级U盘装机工具.lnk";
    EXPECT_TRUE(SamePath(ResolveShortcut(desktop), R"(D:\Kelvarin\Kelvarin.exe)")) << desktop;
}

// The first instance is minimised. The second must exit 0, restore it and leave one main window;
// WM_CLOSE then ends the first with 0.
TEST_F(StartupTest, SecondInstanceBringsTheFirstWindowBackAndLeaves) {
    CopyInto(KelvarinExe(), R"(D:\App\Kelvarin.exe)");
    Started first = Start(R"(D:\App\Kelvarin.exe)", {});
    ASSERT_TRUE(first.process);
    HWND window = WaitForMainWindow(first.pid);
    // Killed before the ASSERT so a missing window does not leave the first process running.
    if (!window) TerminateProcess(first.process.Get(), 99);
    ASSERT_NE(window, nullptr) << "no main window of the first instance within " << kGuardMs / 1000 << " s";
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    EXPECT_EQ(FromWide(title), "Kelvarin超级U盘装机工具");
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window));

    Started second = Start(R"(D:\App\Kelvarin.exe)", {});
    ASSERT_TRUE(second.process);
    EXPECT_EQ(WaitExit(second), 0u);
    EXPECT_FALSE(IsIconic(window)) << "the first window is restored";
    EXPECT_EQ(CountMainWindows(), 1);

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(first), 0u);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

using test::LogCapture;

class StartupRolesTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeleteFileIfExists(Log());
        DeleteFileIfExists(ExitCodeFile());
        if (DirectoryExists(R"(D:\App)")) ShellDeleteFiles(R"(D:\App)");
        CopyInto(KelvarinExe(), R"(D:\App\Kelvarin.exe)");
    }
    void TearDown() override {
        DeleteFileIfExists(Log());
        DeleteFileIfExists(ExitCodeFile());
        if (DirectoryExists(R"(D:\App)")) ShellDeleteFiles(R"(D:\App)");
    }
    static std::string Log() { return test::TestExeFolder() + "\\standins\\schtasks.log"; }
    // What the SCHTASKS.EXE stand-in ends with, when present.
    static std::string ExitCodeFile() { return test::TestExeFolder() + "\\standins\\schtasks.exitcode"; }
    // Any message box fails the test; support-file restore succeeds without work.
    static AppConfigHooks Hooks(std::vector<std::string> params) {
        AppConfigHooks h;
        h.program_file = R"(D:\App\Kelvarin.exe)";
        h.params = std::move(params);
        h.show_message = [](const std::string& text, const std::string&, MessageIcon) { ADD_FAILURE() << text; };
        h.restore_support_files = [](TAppConfig&) { return Status::Ok(); };
        return h;
    }
    static StartupHooks Roles(std::vector<std::string>& calls) {
        StartupHooks h;
        h.schtasks_dir = test::TestExeFolder() + "\\standins";
        h.write_uninstall_info = [&calls] { calls.push_back("uninstall-info"); };
        h.uninstall = [&calls] { calls.push_back("uninstall"); };
        h.first_logon_report = [&calls](std::uint32_t ms) { calls.push_back("report " + std::to_string(ms)); };
        h.run_main_window = [&calls] {
            calls.push_back("window");
            return 0;
        };
        return h;
    }
};

TEST_F(StartupRolesTest, InstSchedulesTheFirstLogonReportWithTheProgramQuoted) {
    std::vector<std::string> calls;
    LogCapture program_log;
    TAppConfig config(Hooks({"/inst"}));
    EXPECT_EQ(RunStartup(config, Roles(calls)), 0);
    // calls.front() is streamed only when the check fails, that is when calls is not empty.
    EXPECT_TRUE(calls.empty()) << calls.front();
    auto log = ReadFileBytes(Log());
    ASSERT_TRUE(log) << "SCHTASKS.EXE was not run";
    EXPECT_NE(log->find("arg[5]=\"D:\\App\\Kelvarin.exe\" /runonce\r\n"), std::string::npos) << *log;
    EXPECT_NE(log->find("arg[7]=NT AUTHORITY\\SYSTEM\r\n"), std::string::npos) << *log;
    EXPECT_NE(program_log.Text().find("the first-logon report is scheduled"), std::string::npos) << program_log.Text();
    const std::string programs = GetSpecialFolder(CSIDL_COMMON_PROGRAMS) + "\\Kelvarin超级U盘装机工具.lnk";
    EXPECT_TRUE(SamePath(ResolveShortcut(programs), config.HomeDir + "Kelvarin.exe")) << programs;
}

// SCHTASKS.EXE that fails (the real one exits with 1 when it cannot create
// the task): the hook keeps its shortcuts, logs the failure, never a success,
// and ends with its own exit code.
TEST_F(StartupRolesTest, InstWithAFailedScheduleKeepsTheShortcutsAndSaysSo) {
    for (const std::string code : {"1", "2147942405"}) {
        SCOPED_TRACE("SCHTASKS.EXE exit code " + code);
        const std::string programs = GetSpecialFolder(CSIDL_COMMON_PROGRAMS) + "\\Kelvarin超级U盘装机工具.lnk";
        // The shortcut and the log are removed each round so a round cannot pass on the previous
        // one's files.
        DeleteFileIfExists(programs);
        DeleteFileIfExists(Log());
        Put(ExitCodeFile(), code);
        std::vector<std::string> calls;
        LogCapture program_log;
        TAppConfig config(Hooks({"/inst"}));
        EXPECT_EQ(RunStartup(config, Roles(calls)), kExitReportNotScheduled);
        EXPECT_TRUE(calls.empty()) << calls.front();
        auto log = ReadFileBytes(Log());
        ASSERT_TRUE(log) << "SCHTASKS.EXE was not run";
        EXPECT_NE(log->find("exit=" + code + "\r\n"), std::string::npos) << *log;
        const std::string text = program_log.Text();
        EXPECT_NE(text.find("first-logon report not scheduled: SCHTASKS.EXE ended with exit code " + code),
                  std::string::npos)
            << text;
        // Any "is scheduled" text would report a success that did not happen.
        EXPECT_EQ(text.find("is scheduled"), std::string::npos) << text;
        EXPECT_TRUE(SamePath(ResolveShortcut(programs), config.HomeDir + "Kelvarin.exe")) << programs;
    }
}

// Each parameter set must call exactly these hooks in this order. With no parameters or with
// /silent, uninstall info is written before the window opens. A /runonce value that is not a
// number falls back to 10000 ms.
TEST_F(StartupRolesTest, RolesTable) {
    struct Case { std::vector<std::string> params; std::vector<std::string> calls; };
    const std::vector<Case> cases = {
        {{"/inst", "/nostatus"}, {"uninstall-info"}},
        {{"/runonce", "abc"}, {"report 10000"}},
        {{"/runonce", "250"}, {"report 250"}},
        {{"/uninst"}, {"uninstall"}},
        {{}, {"uninstall-info", "window"}},
        {{"/silent"}, {"uninstall-info", "window"}},
    };
    // A SCHTASKS.EXE that would fail changes none of these roles: they do not schedule.
    Put(ExitCodeFile(), "1");
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        TAppConfig config(Hooks(c.params));
        EXPECT_EQ(RunStartup(config, Roles(calls)), 0);
        EXPECT_EQ(calls, c.calls) << (c.params.empty() ? "" : c.params[0]);
    }
    // No log after every row proves none of these roles ran SCHTASKS, even with a failing exit
    // code prepared.
    EXPECT_FALSE(FileExists(Log())) << "only /inst without /nostatus schedules";
}

// Holding the instance mutex makes RunStartup see another instance. A plain start then returns 0
// with no hook called, while /uninst still uninstalls.
TEST_F(StartupRolesTest, UninstallGoesOnWhileAnotherInstanceRuns) {
    UniqueHandle other(CreateMutexW(nullptr, FALSE, kInstanceMutexName));
    std::vector<std::string> calls;
    {
        TAppConfig config(Hooks({}));
        EXPECT_EQ(RunStartup(config, Roles(calls)), 0);
        EXPECT_TRUE(calls.empty()) << "a second instance opens nothing";
    }
    TAppConfig config(Hooks({"/uninst"}));
    EXPECT_EQ(RunStartup(config, Roles(calls)), 0);
    EXPECT_EQ(calls, std::vector<std::string>{"uninstall"});
}

}  // namespace
}  // namespace kv
