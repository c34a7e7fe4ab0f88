#include "shell/Startup.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Quote.h"
#include "base/Registry.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/OsFacts.h"
#include "base/os/SystemUtil.h"
#include "shell/StartupDecisions.h"

namespace kv {
namespace {

void ReleaseMutex(UniqueHandle& mutex) {
    if (mutex) ::ReleaseMutex(mutex.Get());
    mutex.Reset();
}

// A second instance brings the first one's installer dialog or main window back.
void ShowFirstInstance() {
    HWND w = FindWindowW(kInstallerWindowClass, nullptr);
    if (!w) w = FindWindowW(kMainWindowClass, nullptr);
    if (!w) return;
    SendMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    BringWindowToFront(w);
}

// A hang guard for SCHTASKS.EXE: creating one task takes it a moment.
constexpr DWORD kScheduleWaitMs = 30000;

Status ScheduleFailed(const std::string& why) {
    LogError("first-logon report not scheduled: " + why);
    return Status::Fail(why);
}

// Schedules "<program> /runonce" at logon. SCHTASKS.EXE tells by its exit
// code alone whether the task exists now: a tool that did not start, did not
// end in time or ended with another code than 0 scheduled nothing.
Status ScheduleFirstLogonReport(const TAppConfig& config, const StartupHooks& hooks) {
    const std::string dir = hooks.schtasks_dir.empty() ? GetSystemDir() : ExcludeTrailingBackslash(hooks.schtasks_dir);
    const std::string exe = dir + "\\SCHTASKS.EXE";
    const std::wstring file = ToWide(exe);
    const std::wstring params = ToWide(ScheduleTaskParameters(config.ProgramFile()));
    const std::wstring work = ToWide(dir);
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof(sei);
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    sei.lpVerb = L"open";
    sei.lpFile = file.c_str();
    sei.lpParameters = params.c_str();
    sei.lpDirectory = work.c_str();
    sei.nShow = SW_HIDE;
    LogInfo("schedule: \"" + exe + "\" " + FromWide(params));
    if (!ShellExecuteExW(&sei)) return ScheduleFailed(LastErrorText("SCHTASKS.EXE"));
    UniqueHandle process(sei.hProcess);
    if (!process) return ScheduleFailed("SCHTASKS.EXE started without a process to wait for");
    if (WaitForSingleObject(process.Get(), kScheduleWaitMs) != WAIT_OBJECT_0)
        return ScheduleFailed("SCHTASKS.EXE did not end within " + std::to_string(kScheduleWaitMs / 1000) + " s");
    DWORD code = 0;
    if (!GetExitCodeProcess(process.Get(), &code)) return ScheduleFailed(LastErrorText("SCHTASKS.EXE exit code"));
    if (code != 0) return ScheduleFailed("SCHTASKS.EXE ended with exit code " + std::to_string(code));
    LogInfo("schedule: SCHTASKS.EXE ended with exit code 0; the first-logon report is scheduled");
    return Status::Ok();
}

int RunInstHook(TAppConfig& config, const StartupSwitches& sw, const StartupHooks& hooks) {
    const bool winpe = Os().IsWinPE();
    std::string windowsDir;
    if (!winpe) windowsDir = GetWindowsDir();
    else if (config.Params().size() == 2) windowsDir = config.Params()[1];
    if (windowsDir.empty() || !DirectoryExists(windowsDir)) return 0;
    if (!MakeTargetShortcuts(config, windowsDir) || winpe) return 0;
    if (sw.nostatus) {
        if (hooks.write_uninstall_info) hooks.write_uninstall_info();
        return 0;
    }
    // The shortcuts stay: they work without the report. The exit code tells
    // whoever ran the hook that the report will not come.
    return ScheduleFirstLogonReport(config, hooks) ? 0 : kExitReportNotScheduled;
}

// The installer front of the online edition: propose a home, let the user confirm it.
bool ChooseInstallHome(TAppConfig& config, const StartupSwitches& sw, const StartupHooks& hooks) {
    std::string startupDir = config.HomeDir;
    if (sw.dir.present && !sw.dir.value.empty()) {
        const std::string d = sw.dir.value;
        if (DirectoryExists(d)) {
            if (IsDirWritable(d)) startupDir = IncludeTrailingBackslash(d);
        } else if (ForceDirectories(d)) {
            // Could be created: it is usable. Remove it again until it is really used.
            RemoveDirectoryW(ToWide(ExcludeTrailingBackslash(d)).c_str());
            startupDir = IncludeTrailingBackslash(d);
        }
    }
    if (!config.Silent) {
        std::optional<std::string> chosen =
            hooks.installer_dialog ? hooks.installer_dialog(startupDir) : std::optional<std::string>(startupDir);
        if (!chosen) return false;
        startupDir = Trim(*chosen);
    }
    config.SetHome(IncludeTrailingBackslash(startupDir));
    return true;
}

bool IsNetworkPath(const std::string& path) {
    if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) return true;
    const std::string drive = ExtractFileDrive(path);
    if (drive.empty()) return true;
    return GetDriveTypeW(ToWide(drive + "\\").c_str()) == DRIVE_NO_ROOT_DIR;
}

}  // namespace

std::string ScheduleTaskParameters(const std::string& program_file) {
    // The task's command is one argument; QuoteArg keeps the quotes around
    // the program path inside it, so a path with blanks cannot run another
    // program that happens to sit at its first word.
    return JoinArgs({"/Create", "/TN", kTaskName, "/TR", QuoteProgram(program_file) + " /runonce", "/RU",
                     "NT AUTHORITY\\SYSTEM", "/SC", "ONLOGON", "/F"});
}

bool MakeTargetShortcuts(TAppConfig& config, const std::string& windows_dir) {
    if (!DirectoryExists(windows_dir)) return false;
    const bool winpe = Os().IsWinPE();
    std::vector<std::string> folders;
    // Loading a hive needs the restore and backup privileges.
    if (SetPrivilege("SeRestorePrivilege", true)) {
        if (!winpe) {
            folders = {GetSpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY), GetSpecialFolder(CSIDL_COMMON_PROGRAMS)};
        } else {
            SetPrivilege("SeBackupPrivilege", true);
            const std::string keyName = ExtractFileName(MakeTempFileName("kvr", false));
            const std::string hive = IncludeTrailingBackslash(windows_dir) + R"(system32\config\SOFTWARE)";
            if (!keyName.empty() &&
                RegLoadKeyW(HKEY_LOCAL_MACHINE, ToWide(keyName).c_str(), ToWide(hive).c_str()) == ERROR_SUCCESS) {
                const std::string key = keyName + R"(\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders)";
                const std::string drive = ExtractFileDrive(windows_dir);
                for (const char* value : {"Common Desktop", "Common Programs"}) {
                    std::string path = registry::ReadString(HKEY_LOCAL_MACHINE, key, value, "");
                    const std::size_t slash = path.find('\\');
                    if (slash != std::string::npos) folders.push_back(drive + path.substr(slash));
                }
                RegUnLoadKeyW(HKEY_LOCAL_MACHINE, ToWide(keyName).c_str());
            } else {
                LogWarning("target hive not loaded: " + hive);
            }
            SetPrivilege("SeBackupPrivilege", false);
        }
        SetPrivilege("SeRestorePrivilege", false);
        bool any = false;
        for (const auto& f : folders) any = any || (!f.empty() && DirectoryExists(f));
        if (!any) return false;
    }
    if (winpe && !(config.LocateHome() && config.PrepareHome(true))) return false;
    const std::string program = config.HomeDir + kProgramName;
    for (const auto& folder : folders) {
        if (folder.empty() || !DirectoryExists(folder)) continue;
        const std::string link = IncludeTrailingBackslash(folder) + kShortcutName;
        if (FileExists(link) && SamePath(ResolveShortcut(link), program)) continue;
        CreateShortcut(link, program, "", "", -1, "", ExcludeTrailingBackslash(config.HomeDir));
    }
    return true;
}

int RunStartup(TAppConfig& config, const StartupHooks& hooks) {
    const StartupSwitches sw = ParseStartupSwitches(config.Params());
    config.InstMode = sw.inst.present;
    config.InstDriveLetters = sw.inst.appended ? sw.inst.value : "";

    if (sw.inst.present) return RunInstHook(config, sw, hooks);
    if (sw.runonce) {
        if (hooks.first_logon_report) hooks.first_logon_report(sw.runonce_limit_ms);
        else LogInfo("first-logon report: not built yet");
        return 0;
    }

    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, kInstanceMutexName));
    if (GetLastError() == ERROR_ALREADY_EXISTS && !config.IsUninstallMode()) {
        LogInfo("another instance runs; bringing it to the front");
        mutex.Reset();
        ShowFirstInstance();
        return 0;
    }
    config.Silent = sw.silent;

    if (!config.LocateHome()) {
        if (!config.Silent) config.ShowMessage("磁盘空间不足，请清理后再运行程序。", "", MessageIcon::Information);
        ReleaseMutex(mutex);
        return 0;
    }
    if (config.OnlineEdition && !config.IsUninstallMode() && !SamePath(config.HomeDir, config.ProgramDir())) {
        if (!ChooseInstallHome(config, sw, hooks)) {
            ReleaseMutex(mutex);
            return 0;
        }
    }
    if (!config.PrepareHome(config.Silent)) {
        ReleaseMutex(mutex);
        return 0;
    }
    const std::string homeProgram = config.HomeDir + kProgramName;
    if (!config.IsUninstallMode() && !SamePath(config.ProgramFile(), homeProgram)) {
        // The program now lives at home: hand over to that copy.
        mutex.Reset();
        config.MakeProgramsShortcut(homeProgram);
        config.MakeDesktopShortcut(homeProgram);
        if (!config.Silent) {
            // Clean up first: the relaunch ends this process at once, and a
            // command-prompt policy left cleared would stay cleared for good.
            config.Cleanup();
            const std::string params = QuoteArg(config.ProgramFile());
            if (hooks.relaunch) hooks.relaunch(homeProgram, params);
            else RunAndExit(homeProgram, params);
        }
        return 0;
    }
    if (IsNetworkPath(config.ProgramFile())) {
        config.ShowMessage("请在本地磁盘运行本程序。", "", MessageIcon::Information);
        ReleaseMutex(mutex);
        return 0;
    }
    if (config.IsUninstallMode()) {
        if (hooks.uninstall) hooks.uninstall();
        else LogInfo("uninstall: not built yet");
        ReleaseMutex(mutex);
        return 0;
    }
    if (hooks.write_uninstall_info) hooks.write_uninstall_info();
    const int code = hooks.run_main_window ? hooks.run_main_window() : 0;
    ReleaseMutex(mutex);
    return code;
}

}  // namespace kv
