/*
 * Builds and keeps the process-wide configuration: the constructor fixes the program file,
 * parameters, a per-run temp folder, the derived folders, the hash list and the settings from
 * "Data\Config", and lifts a command-prompt policy that forbids cmd.exe. LocateHome then picks the
 * home and data roots across the drives, PrepareHome copies the program there or restores the
 * support files, and VerifyInstallation checks the files against the hash list. Hash-list changes
 * are written to HashFile at once through SaveHashList. Cleanup undoes the per-run changes exactly
 * once, whether it is reached from ExitNow or from the destructor.
 */
#include "shell/AppConfig.h"

#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>

#include "base/Crypto.h"
#include "base/File.h"
#include "base/Fingerprint.h"
#include "base/Handle.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Quote.h"
#include "base/Registry.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/CommonFunction.h"
#include "base/os/FileVersion.h"
#include "base/os/OsFacts.h"
#include "base/os/SystemDecisions.h"
#include "base/os/SystemUtil.h"
#include "shell/StartupDecisions.h"
#include "shell/SupportFiles.h"

namespace kv {
namespace {

constexpr char kSection[] = "Config";

// Returns "" when the system call fails. A result equal to the buffer size means the path was cut
// off, so the buffer doubles (260, 520, 1040 …) until the whole path fits.
std::string ModuleFile() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return FromWide(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

// Index 0 is the program itself and is skipped. If the command line cannot be split, args is null
// and the list stays empty.
std::vector<std::string> ProcessParams() {
    int argc = 0;
    LocalMemory argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    std::vector<std::string> out;
    auto* args = argv.As<LPWSTR>();
    for (int i = 1; args && i < argc; ++i) out.push_back(FromWide(args[i]));
    return out;
}

// Has no owner window; MB_TASKMODAL blocks the thread's other windows until the box is closed.
void SystemMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
    UINT flags = MB_OK | MB_TASKMODAL;
    switch (icon) {
    case MessageIcon::Warning: flags |= MB_ICONWARNING; break;
    case MessageIcon::Error: flags |= MB_ICONERROR; break;
    case MessageIcon::Question: flags |= MB_ICONQUESTION; break;
    case MessageIcon::Information: flags |= MB_ICONINFORMATION; break;
    }
    MessageBoxW(nullptr, ToWide(text).c_str(), ToWide(caption).c_str(), flags);
}

// First-level folders of a drive root, in the order the search returns them.
std::vector<std::string> FirstLevelFolders(const std::string& root) {
    // Each path is built as root plus name without a trailing backslash, which is why callers
    // append suffixes that start with "\".
    std::vector<std::string> out;
    WIN32_FIND_DATAW fd;
    UniqueFindHandle find(FindFirstFileW(ToWide(IncludeTrailingBackslash(root) + "*").c_str(), &fd));
    if (!find) return out;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        const std::string name = FromWide(fd.cFileName);
        if (name == "." || name == "..") continue;
        out.push_back(IncludeTrailingBackslash(root) + name);
    } while (FindNextFileW(find.Get(), &fd));
    return out;
}

bool SameFileName(const std::string& a, const std::string& b) { return SamePath(a, b); }

}  // namespace

// Order matters: SetHome must run first because ConfigFile and HashFile come from HomeDir, and
// both are read further down.
TAppConfig::TAppConfig(AppConfigHooks hooks) : hooks_(std::move(hooks)) {
    program_file_ = hooks_.program_file.empty() ? ModuleFile() : hooks_.program_file;
    params_ = hooks_.params ? *hooks_.params : ProcessParams();
    const std::string programDir = ProgramDir();

    // 1. Home is where the program is, until LocateHome decides otherwise.
    SetHome(programDir);

    // 2. A fresh folder for this run.
    const std::string tempRoot = hooks_.temp_root.empty() ? GetTempDir() : IncludeTrailingBackslash(hooks_.temp_root);
    // MakeTempFile reserves a unique name as a file; deleting it frees that name for a folder of
    // the same name. If no name can be reserved, a fixed folder under the temp root is shared
    // instead.
    if (auto name = MakeTempFile(tempRoot, "kvr"); name) {
        DeleteFileIfExists(*name);
        TempDir = IncludeTrailingBackslash(*name);
    } else {
        TempDir = tempRoot + "Kelvarin.tmp\\";
    }
    ForceDirectories(TempDir);

    // 3. Derived folders.
    AppDataDir = IncludeTrailingBackslash(GetSpecialFolder(CSIDL_APPDATA)) + "Kelvarin\\";
    CustomDir = AppDataDir + "Custom\\";
    BinDir = programDir + "Data\\Bin\\";
    FileDir = programDir + "Data\\File\\";
    ExToolsFile = FileDir + "ExTools.wim";
    PEToolsDir = TempDir + "PETools\\";
    OtherDir = TempDir + "Other\\";
    DriverArchive = FileDir + "Driver.7z";
    BackupConfigSuffix = "\\Backup\\System\\Config.ini";
    GrldrName = "gr" + LowerAscii("KVR");

    // 4. The hash list as saved, then the built-in entries of the shipped support files.
    if (auto bytes = ReadFileBytes(HashFile); bytes) HashList = HashListDoc::Parse(*bytes);
    HashList.Merge(BuiltInHashEntries());

    // 5.-8. Cached update document, edition, version change, channel.
    Branch = Trim(HashList.Get("Branch"));
    // A cached document of three or more characters counts as set; "" or a stray "{}" does not.
    BranchSet = Branch.size() > 2;
    const IniFile ini(ConfigFile);
    OnlineEdition = ini.ReadBool(kSection, "General", false);
    VersionChanged = !SameText(ini.ReadString(kSection, "Version", ""), ProgramVersion());
    // A channel carried in the program's file name takes precedence; the config value is used only
    // when the name yields none.
    Channel = ChannelFromFileName(ExtractFileName(program_file_));
    if (Channel.empty()) Channel = Trim(ini.ReadString(kSection, "Channel", ""));

    // 9.-10. PE versions this computer can use.
    const OsFacts& os = Os();
    MaxPEVersion = MaxPEVersionFor(os.TotalPhysicalMemory(), os.IsUEFIFirmware());
    // A stored value of 0 means none was chosen, and PEVersionFor decides from the limit and the
    // firmware type.
    PEVersion = PEVersionFor(ini.ReadInteger(kSection, "WinPEVer", 0), MaxPEVersion, os.IsUEFIFirmware());

    // 11. Shortcuts and the uninstall entry.
    ShortcutsCurrent = true;
    DesktopShortcut = ExcludeTrailingBackslash(GetSpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY)) + "\\" + kShortcutName;
    ProgramsShortcut = ExcludeTrailingBackslash(GetSpecialFolder(CSIDL_COMMON_PROGRAMS)) + "\\" + kShortcutName;
    UninstallKey = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kelvarin)";

    // 12.
    DefaultMode = 0;
    InstMode = false;
    Silent = false;

    // 13. Tools run through cmd.exe need the command prompt; a policy that
    // forbids it is lifted for the run and put back by Cleanup.
    if (registry::ReadInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", 0) == 1) {
        CmdPolicyCleared = true;
        if (Status s = registry::WriteInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", 0); !s)
            LogWarning("DisableCMD could not be cleared: " + s.error);
    }
}

TAppConfig::~TAppConfig() { Cleanup(); }

void TAppConfig::Cleanup() {
    // The guard makes repeated calls harmless: after ExitNow with a test hook, the destructor
    // still runs and finds nothing left to do.
    if (cleaned_) return;
    cleaned_ = true;
    DeleteTempDir();
    if (CmdPolicyCleared) {
        if (Status s = registry::WriteInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", 1); !s)
            LogError("DisableCMD could not be restored: " + s.error);
        CmdPolicyCleared = false;
    }
}

// The folder is handed to the shell without its trailing backslash.
void TAppConfig::DeleteTempDir() {
    // Never a root, never an empty or relative path: the folder is ours only
    // when it was made by the constructor.
    if (TempDir.empty() || !IsAbsolutePath(TempDir) || IsDriveRoot(TempDir)) return;
    if (DirectoryExists(TempDir)) ShellDeleteFiles(ExcludeTrailingBackslash(TempDir));
}

void TAppConfig::ExitNow(int code) {
    Cleanup();
    // With the hook set, control returns to the caller, which must not go on as if the process
    // were still fully alive.
    if (hooks_.exit_process) {
        hooks_.exit_process(code);
        return;
    }
    ExitProcess(static_cast<UINT>(code));
}

std::string TAppConfig::ProgramDir() const { return ExtractFilePath(program_file_); }

std::string TAppConfig::ProgramVersion() const { return GetFileVersionText(program_file_); }

// Every message is logged, even when the hook swallows it.
void TAppConfig::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) const {
    LogInfo("message: " + text);
    if (hooks_.show_message) hooks_.show_message(text, caption, icon);
    else SystemMessage(text, caption, icon);
}

void TAppConfig::SetHome(const std::string& directory) {
    // When BranchSet is true, HomeDir, ConfigFile and HashFile keep their values, but the folder
    // for the new directory is still created if needed.
    if (!HomeDir.empty() && SamePath(directory, HomeDir)) return;
    if (!BranchSet) {
        HomeDir = IncludeTrailingBackslash(directory);
        ConfigFile = HomeDir + "Data\\Config";
        HashFile = HomeDir + "Data\\Hash";
    }
    const std::string dir = ExcludeTrailingBackslash(directory);
    // Nothing is created when the folder exists already or its parent is not writable; that second
    // case returns quietly with no message.
    if (DirectoryExists(dir) || !IsDirWritable(ParentFolder(dir))) return;
    if (ForceDirectories(dir)) return;
    // Only a file that occupies the folder's name ends the run: the file is shown in Explorer and
    // the process exits with code 0. Other creation failures return without notice.
    if (FileExists(dir)) {
        LogError("home folder blocked by a file: " + dir);
        if (!Silent) ShowMessage("程序的工作目录因为存在同名文件无法创建，请重命名后再重试。", "", MessageIcon::Warning);
        if (hooks_.explore_select) hooks_.explore_select(dir);
        else ExploreSelect(dir);
        ExitNow(0);
    }
}

void TAppConfig::SetDataDir(const std::string& directory) {
    // The trailing backslash is added before comparing, so "D:\X" and "D:\X\" count as the same
    // data folder.
    const std::string dir = IncludeTrailingBackslash(directory);
    if (!DataDir.empty() && SamePath(dir, DataDir)) return;
    DataDir = dir;
    BackupDir = DataDir + "Backup\\";
    ISODir = DataDir + "ISO\\";
    SoftDir = DataDir + "Soft\\";
}

std::string TAppConfig::BestDrive() const {
    // '\0' is passed when the Windows folder has no drive letter; only writable roots qualify.
    const std::string windowsDrive = ExtractFileDrive(Os().WindowsDir());
    return ChooseDataDrive(Os().Drives(), windowsDrive.empty() ? '\0' : AsciiUpper(windowsDrive[0]), InstDriveLetters,
                           [](const std::string& root) { return IsDirWritable(root); });
}

bool TAppConfig::LocateHome() {
    const auto drives = Os().Drives();
    int fixed = 0;
    for (const auto& d : drives)
        if (d.type == DriveType::Fixed) ++fixed;
    // Zero fixed drives also counts as a single volume.
    SingleFixedVolume = fixed <= 1;

    const std::string programDir = ProgramDir();
    const std::string drive = ExtractFileDrive(program_file_);
    // 2. A complete edition stays where it is; the online edition only in \Kelvarin\Kelvarin.exe.
    const bool mayStay = !OnlineEdition || SamePath(program_file_, drive + "\\Kelvarin\\Kelvarin.exe");
    // A program folder that is not writable falls through to the later steps even for a complete
    // edition.
    if (mayStay && IsDirWritable(programDir)) {
        SetHome(programDir);
        return true;
    }
    // 3. Directly in a drive root that is also a data root.
    if (CountSeparators(program_file_) == 1 && FileExists(drive + BackupConfigSuffix) && IsDirWritable(drive + "\\")) {
        SetHome(programDir);
        return true;
    }
    // 4. An existing home or data root one level below a drive root.
    bool found = false;
    for (const auto& d : drives) {
        if (!d.ready) continue;
        for (const std::string& dir : FirstLevelFolders(d.Root())) {
            // A data root needs the backup config file and either the program's name in its path
            // or a section of that name in the file. The first match sets DataDir and ends the
            // scan of that drive.
            if (DataDir.empty() && FileExists(dir + BackupConfigSuffix) &&
                (ContainsText(dir, "Kelvarin") || IniFile(dir + BackupConfigSuffix).SectionExists("Kelvarin"))) {
                SetDataDir(dir);
                break;
            }
            // A home needs both the program and its "Data\Hash"; only the first one found is used.
            if (!found && FileExists(dir + "\\Kelvarin.exe") && FileExists(dir + "\\Data\\Hash")) {
                SetHome(dir);
                found = true;
            }
        }
        if (!DataDir.empty() && found) break;
    }
    // 5. Otherwise the best drive's \Kelvarin.
    if (DataDir.empty() || !found) {
        const std::string root = BestDrive();
        if (!root.empty()) {
            const std::string dir = IncludeTrailingBackslash(root) + "Kelvarin";
            if (!found) {
                SetHome(dir);
                found = true;
            }
            if (DataDir.empty()) SetDataDir(dir);
        }
    }
    return found;
}

bool TAppConfig::PrepareHome(bool silent) {
    const std::string homeProgram = HomeDir + kProgramName;
    if (!IsUninstallMode() && !BranchSet) {
        // Running from the home copy: its fingerprint is recorded when the list has none or a
        // different one, and the support files below are still restored.
        if (SameFileName(program_file_, homeProgram)) {
            if (!VerifyFile(program_file_)) RecordFileHash(program_file_);
        } else {
            // 3. Copy the program home.
            if (!DirectoryExists(HomeDir) && !ForceDirectories(HomeDir)) {
                if (!silent) ShowMessage(HomeDir + " 目录不可用，请检查。", "", MessageIcon::Information);
                return false;
            }
            bool ok = false;
            const std::string homeVersion = FileExists(homeProgram) ? GetFileVersionText(homeProgram) : "";
            // A result of 1 means the copy already at home is newer; it is kept and counts as
            // success. An equal or older version is overwritten.
            if (!homeVersion.empty() && CompareVersions(homeVersion, ProgramVersion()) == 1) {
                LogInfo("newer program already at home (" + homeVersion + "), kept");
                ok = true;
            } else if (auto bytes = ReadFileBytes(program_file_); bytes) {
                Status s = WriteFileAtomic(homeProgram, *bytes);
                // The copy counts as good only if the write succeeded and the file on disk has as
                // many bytes as were read.
                ok = s.ok && GetFileSize64(homeProgram) == bytes->size();
                if (!ok) LogError("copy to " + homeProgram + " failed: " + s.error);
            }
            IniFile ini(ConfigFile);
            if (!Channel.empty()) ini.WriteString(kSection, "Channel", Channel);
            else if (FileExists(ConfigFile)) ini.DeleteKey(kSection, "Channel");
            // This branch returns before the support files are handled; the home copy is expected
            // to see to them when it runs.
            return ok;
        }
    }
    // 4. Support files.
    if (params_.size() == 1 && FileExists(params_[0])) {
        const std::string& launcher = params_[0];
        const std::string mine = FileFingerprint(program_file_);
        // The launching copy goes only when it is a true copy of this program
        // and not this very file.
        if (!mine.empty() && mine == FileFingerprint(launcher)) {
            SetFileHash(program_file_, mine);
            // The launcher is deleted only from this program's own folder and never when it is
            // this very file, for example when the path given is the running program.
            if (SamePath(ExtractFilePath(launcher), ProgramDir()) && !SameFileName(launcher, program_file_)) {
                if (!DeleteFileIfExists(launcher)) LogWarning("launching copy not deleted: " + launcher);
            }
        }
    }
    if (!IsUninstallMode()) {
        Status s = ForceDirectories(BinDir) ? Status::Ok() : Status::Fail("cannot create " + BinDir);
        // The test hook replaces the built-in restore completely.
        if (s) s = hooks_.restore_support_files ? hooks_.restore_support_files(*this) : RestoreBuiltInSupportFiles(*this);
        if (!s) {
            LogError("support files: " + s.error);
            if (!silent) ShowMessage("程序初始化失败，请检查是否被安全软件拦截。", "", MessageIcon::Information);
            return false;
        }
    }
    return true;
}

// The parameters are parsed again on every call.
bool TAppConfig::IsUninstallMode() const { return ParseStartupSwitches(params_).uninstall; }

bool TAppConfig::HomeHasProgram() const {
    // The trailing backslash is dropped because the suffix starts with one.
    return FileExists(HomeDir + kProgramName) || FileExists(ExcludeTrailingBackslash(HomeDir) + BackupConfigSuffix);
}

void TAppConfig::CheckShortcuts() {
    // Both shortcuts must point at the running program; a missing shortcut resolves to something
    // else and makes the result false.
    ShortcutsCurrent = SameFileName(ResolveShortcut(ProgramsShortcut), program_file_) &&
                       SameFileName(ResolveShortcut(DesktopShortcut), program_file_);
}

namespace {
void MakeShortcut(const std::string& link, const std::string& program) {
    // An existing link that already points at the program is not written again.
    if (FileExists(link) && SamePath(ResolveShortcut(link), program)) return;
    if (!CreateShortcut(link, program, "", "", -1, "", ExcludeTrailingBackslash(ExtractFilePath(program))))
        LogWarning("shortcut not written: " + link);
}
}  // namespace

void TAppConfig::MakeDesktopShortcut(const std::string& program_file) { MakeShortcut(DesktopShortcut, program_file); }
void TAppConfig::MakeProgramsShortcut(const std::string& program_file) { MakeShortcut(ProgramsShortcut, program_file); }

bool TAppConfig::GetHideDownInfoMsgBox() const { return IniFile(ConfigFile).ReadBool(kSection, "HideDownInfoMsgBox", false); }

void TAppConfig::SetHideDownInfoMsgBox(bool value) {
    IniFile ini(ConfigFile);
    if (ini.ReadBool(kSection, "HideDownInfoMsgBox", false) != value) ini.WriteBool(kSection, "HideDownInfoMsgBox", value);
}

std::string TAppConfig::GetISOFilePath() const {
    // The fallback is "KelvarinISO" in the root of the home drive.
    const std::string fallback = ExtractFileDrive(HomeDir) + "\\KelvarinISO";
    const std::string value = IniFile(ConfigFile).ReadString(kSection, "ISOFilePath", fallback);
    const std::string drive = ExtractFileDrive(value);
    // A stored path whose drive part is not two characters, or whose letter is not among the
    // current drives (such as a removed stick), gives the fallback.
    if (drive.size() != 2) return fallback;
    for (const auto& d : Os().Drives())
        if (d.letter == AsciiUpper(drive[0])) return value;
    return fallback;
}

void TAppConfig::SetISOFilePath(const std::string& value) {
    // Compares with the effective value, so storing the value GetISOFilePath already returns
    // writes nothing, even when the key is absent.
    if (value != GetISOFilePath()) IniFile(ConfigFile).WriteString(kSection, "ISOFilePath", value);
}

void TAppConfig::SetPEVersion(int value) {
    if (value == PEVersion) return;
    PEVersion = value;
    IniFile ini(ConfigFile);
    // Writes only when the file holds a different value, so the file is left untouched when
    // nothing changes.
    if (ini.ReadInteger(kSection, "WinPEVer", 0) != value) ini.WriteInteger(kSection, "WinPEVer", value);
}

void TAppConfig::SetVersionChanged(bool value) {
    if (value == VersionChanged) return;
    VersionChanged = value;
    IniFile ini(ConfigFile);
    const std::string version = ProgramVersion();
    // Whichever way the flag changes, the config stores the current program version, so on the
    // next start VersionChanged is false.
    if (!SameText(ini.ReadString(kSection, "Version", ""), version)) ini.WriteString(kSection, "Version", version);
}

std::string TAppConfig::FileFingerprint(const std::string& file) { return kv::FileFingerprint(file); }

// Keys are relative to the program folder: with ProgramDir "D:\K\", "D:\K\Data\Bin\a.dll" looks up
// "Data\Bin\a.dll". Paths outside keep their full form.
std::string TAppConfig::GetStoredHash(const std::string& file) const {
    std::string name = file;
    const std::string dir = ProgramDir();
    if (StartsWithText(name, dir)) name = name.substr(dir.size());
    return HashList.Get(name);
}

bool TAppConfig::VerifyFile(const std::string& file) const {
    const std::string stored = GetStoredHash(file);
    // A file without an entry never verifies, whatever its contents.
    return !stored.empty() && SameText(stored, FileFingerprint(file));
}

void TAppConfig::RecordFileHash(const std::string& file) { SetFileHash(file, FileFingerprint(file)); }

void TAppConfig::SetFileHash(const std::string& file, const std::string& value) {
    std::string name = file;
    const std::string dir = ProgramDir();
    if (StartsWithText(name, dir)) name = name.substr(dir.size());
    HashList.Set(name, value);
    // Each call saves the whole list to HashFile at once.
    SaveHashList();
}

void TAppConfig::SetBranch(const std::string& text) {
    const std::string line = text.empty() ? std::string() : OneLineDocument(text);
    if (line == Branch) return;
    Branch = line;
    // A non-empty document sets BranchSet; an empty one leaves BranchSet as it is, which
    // SetBranchSet changes.
    if (!line.empty()) BranchSet = true;
    HashList.Set("Branch", line);
    SaveHashList();
}

void TAppConfig::SetBranchSet(bool value) {
    if (value == BranchSet) return;
    // The flag is updated first, so clearing the document through SetBranch does not call back
    // into this method.
    BranchSet = value;
    if (!value) SetBranch("");
}

bool TAppConfig::VerifyInstallation() {
    // An empty list marks the installation as damaged.
    bool ok = !HashList.Empty();
    if (ok) {
        const std::string dir = ProgramDir();
        // Entries for files that are not there are forgotten (in memory only).
        for (const std::string& name : HashList.Names()) {
            if (SameText(name, "Branch")) continue;
            if (!FileExists(dir + name)) HashList.Remove(name);
        }
        std::vector<std::string> files;
        FindFiles(dir + "Data", files);
        files.push_back(program_file_);
        // Unknown files are removed only from the program's own component
        // folders, and never when the program lives in a drive root.
        const bool mayDelete = !IsDriveRoot(dir);
        for (const std::string& file : files) {
            // The hash list and the config change all the time and are never checked.
            if (SamePath(file, HashFile) || SamePath(file, ConfigFile)) continue;
            if (VerifyFile(file)) continue;
            // A known file with a wrong fingerprint fails the whole check at once; the remaining
            // files are not examined.
            if (!GetStoredHash(file).empty()) {
                LogError("installation damaged: " + file);
                ok = false;
                break;
            }
            if (mayDelete && (PathIsWithin(file, dir + "Data\\Bin") || PathIsWithin(file, dir + "Data\\File"))) {
                LogWarning("not part of the installation, deleted: " + file);
                DeleteFileIfExists(file);
            }
        }
    }
    InstallDamaged = !ok;
    return ok;
}

void TAppConfig::SaveHashList() {
    if (!ForceDirectories(ParentFolder(HashFile))) {
        LogError("hash list not saved: cannot create the folder of " + HashFile);
        return;
    }
    // The read-only flag is cleared first so that the atomic replace can overwrite the old list.
    ClearReadOnly(HashFile);
    if (Status s = WriteFileAtomic(HashFile, HashList.Serialize()); !s) LogError("hash list not saved: " + s.error);
}

}  // namespace kv
