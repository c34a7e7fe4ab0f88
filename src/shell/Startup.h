#pragma once
// The program's entry: decides the role of this process from the command
// line (normal window, copy-home-and-relaunch, "inst" post-installation hook,
// "runonce" first-logon report, "uninst" uninstaller), keeps the windowed
// tool to one instance and hands over to the main window. Windows only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/AppConfig.h"

namespace kv {

inline constexpr wchar_t kInstanceMutexName[] = L"{193BE964-415A-487B-9F47-DE3A5CABC598}";
inline constexpr wchar_t kMainWindowClass[] = L"TKelvarin";
inline constexpr wchar_t kInstallerWindowClass[] = L"TInstallForm";
inline constexpr char kTaskName[] = "Kelvarin";

// What start-up calls in other parts of the program. Unset hooks use the
// real implementation; those whose parts are not built yet are stubs that
// log and do nothing (see README, "Not built yet").
struct StartupHooks {
    // Installer dialog: the proposed home; the edited path on OK, nothing on cancel.
    std::function<std::optional<std::string>(const std::string& proposed)> installer_dialog;
    std::function<void()> uninstall;
    std::function<void(std::uint32_t limit_ms)> first_logon_report;
    std::function<void()> write_uninstall_info;
    // Creates the main window and runs the message loop; returns the exit code.
    std::function<int()> run_main_window;
    // Starts `program` with `parameters` and ends this process; the
    // configuration's cleanup has run before. Returns only when the start failed.
    std::function<bool(const std::string& program, const std::string& parameters)> relaunch;
    // Folder of SCHTASKS.EXE (default: the system folder).
    std::string schtasks_dir;
};

// The exit code of the "inst" role when it made the shortcuts but could not
// schedule the first-logon report (the failure is in the log).
inline constexpr int kExitReportNotScheduled = 2;

// Runs the entry's roles in order; returns the process exit code: 0, or
// kExitReportNotScheduled.
int RunStartup(TAppConfig& config, const StartupHooks& hooks);

// The parameters for SCHTASKS.EXE that schedule "<program> /runonce" at
// logon as the local system account; the program path stays quoted inside
// the task's command.
std::string ScheduleTaskParameters(const std::string& program_file);

// Creates the program's shortcuts for the Windows installation in
// `windows_dir` (see the "inst" role).
bool MakeTargetShortcuts(TAppConfig& config, const std::string& windows_dir);

}  // namespace kv
