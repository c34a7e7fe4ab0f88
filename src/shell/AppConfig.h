#pragma once
// TAppConfig: the one process-wide configuration object. It answers where
// things live (home, data, per-user and per-run folders), what the settings
// are ("Data\Config" and a few registry values) and what this computer and
// this copy of the program are. Windows only.
//
// Made once by the entry before anything else and destroyed last; its
// Cleanup (remove TempDir, restore the command-prompt policy) also runs on
// every early exit and relaunch, so a cleared policy never stays cleared.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "shell/HashList.h"

namespace kv {

enum class MessageIcon { Information, Warning, Error, Question };

class TAppConfig;

// What the configuration needs from the rest of the program, as hooks so
// tests can watch them. Unset hooks use the real system.
struct AppConfigHooks {
    // The running program file (default: GetModuleFileNameW).
    std::string program_file;
    // Parameters of the process without the program (default: the command line).
    std::optional<std::vector<std::string>> params;
    // Parent of the per-run temp folder (default: the user's temp folder).
    std::string temp_root;
    std::function<void(const std::string& text, const std::string& caption, MessageIcon icon)> show_message;
    // Ends the process at once; Cleanup has run before it is called.
    std::function<void(int code)> exit_process;
    // Shows a file selected in Explorer.
    std::function<void(const std::string& file)> explore_select;
    // Puts the support files back into BinDir (default: from the program's
    // own resources, see SupportFiles.h).
    std::function<Status(TAppConfig&)> restore_support_files;
};

class TAppConfig {
public:
    explicit TAppConfig(AppConfigHooks hooks = {});
    ~TAppConfig();
    TAppConfig(const TAppConfig&) = delete;
    TAppConfig& operator=(const TAppConfig&) = delete;

    // --- Folders and files (folders end with "\") ---
    std::string ConfigFile, HashFile, TempDir, DataDir, AppDataDir, BinDir, FileDir, PEToolsDir, GrldrName,
        ExToolsFile, OtherDir, CustomDir, HomeDir, ISODir, BackupDir, SoftDir, DriverArchive, BackupConfigSuffix,
        DesktopShortcut, ProgramsShortcut, UninstallKey;

    // --- Facts ---
    HashListDoc HashList;        // the component hash list in memory
    std::string Branch;
    bool SingleFixedVolume = false;
    bool OnlineEdition = false;
    int MaxPEVersion = 3;
    int PEVersion = 3;
    bool BranchSet = false;
    bool VersionChanged = false;
    bool ShortcutsCurrent = true;
    bool InstallDamaged = false;
    std::uint8_t DefaultMode = 0;
    std::string Channel;
    bool InstMode = false;
    bool Silent = false;
    bool CmdPolicyCleared = false;
    // The "inst" switch's appended drive letters ("C,D"), which limit the best-drive search.
    std::string InstDriveLetters;

    // --- Operations ---
    void SetHome(const std::string& directory);
    void SetDataDir(const std::string& directory);
    bool LocateHome();
    bool PrepareHome(bool silent);
    bool IsUninstallMode() const;
    bool HomeHasProgram() const;
    void CheckShortcuts();
    void MakeDesktopShortcut(const std::string& program_file);
    void MakeProgramsShortcut(const std::string& program_file);
    bool GetHideDownInfoMsgBox() const;
    void SetHideDownInfoMsgBox(bool value);
    std::string GetISOFilePath() const;
    void SetISOFilePath(const std::string& value);
    void SetPEVersion(int value);
    void SetVersionChanged(bool value);
    void DeleteTempDir();
    // Removes TempDir and restores the command-prompt policy; runs once.
    void Cleanup();

    // --- Hash list (component fingerprints) ---
    static std::string FileFingerprint(const std::string& file);
    std::string GetStoredHash(const std::string& file) const;
    bool VerifyFile(const std::string& file) const;
    void RecordFileHash(const std::string& file);
    void SetFileHash(const std::string& file, const std::string& value);
    // Keeps the update document as the "Branch" entry (one line); empty removes it.
    void SetBranch(const std::string& text);
    void SetBranchSet(bool value);
    // Checks every file of the installation against the list; see the .cpp.
    bool VerifyInstallation();

    // --- Context ---
    const std::string& ProgramFile() const { return program_file_; }
    std::string ProgramDir() const;                  // with trailing "\"
    const std::vector<std::string>& Params() const { return params_; }
    std::string ProgramVersion() const;              // file version of the program, "" if none
    // Shows a message unless this is a silent run (the caller decides).
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) const;
    // Cleanup, then end the process.
    void ExitNow(int code);

private:
    void SaveHashList();
    std::string BestDrive() const;

    AppConfigHooks hooks_;
    std::string program_file_;
    std::vector<std::string> params_;
    bool cleaned_ = false;
};

// The registry place of the command-prompt policy.
inline constexpr char kPolicyKey[] = R"(Software\Policies\Microsoft\Windows\System)";
inline constexpr char kShortcutName[] = "Kelvarin超级U盘装机工具.lnk";
inline constexpr char kProgramName[] = "Kelvarin.exe";

}  // namespace kv
