/*
 * Keeps the per-user custom set in step with the component archive and serves the boot-menu editor
 * and the make task. PrepareCustomSet checks the editor's hash and makes CustomDir. When the seam
 * reports the set stale or fails, it calls MakeSet, which empties AppDataDir, extracts the set
 * items into a fresh temporary folder and copies them under their set names. OpenResources
 * prepares the set, extracts its Res.7z into another fresh folder and loads Config.ini. ItemCount,
 * Names and Imgs read that file until CloseResources or the destructor deletes the folder.
 */
#include "usbmaker/CustomDiyClass.h"

#include <windows.h>

#include <atomic>

#include "base/File.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Win.h"
#include "base/os/Process.h"
#include "base/os/SystemUtil.h"
#include "usbmaker/CustomSet.h"

namespace kv {
namespace {

// A new, empty folder below `parent` (with a trailing backslash); "" when
// none could be made. CreateDirectory fails for a name that exists, so two
// threads or processes never share one.
std::string FreshFolder(const std::string& parent, const char* prefix) {
    // Names differ by process id, tick count and a counter shared by all calls. A name that
    // already exists is retried up to 100 times, and any other creation error ends at once.
    static std::atomic<unsigned> counter{0};
    if (!ForceDirectories(parent)) return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = IncludeTrailingBackslash(parent) + prefix + std::to_string(GetCurrentProcessId()) +
                                 "_" + std::to_string(GetTickCount()) + "_" + std::to_string(counter++);
        if (CreateDirectoryW(ToWide(name).c_str(), nullptr)) return name + "\\";
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

bool FolderIsEmpty(const std::string& folder) {
    WIN32_FIND_DATAW fd;
    const HANDLE h = FindFirstFileW(ToWide(IncludeTrailingBackslash(folder) + "*").c_str(), &fd);
    // A folder that cannot be listed, including one that does not exist, counts as empty.
    if (h == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        const std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") empty = false;
    } while (empty && FindNextFileW(h, &fd));
    FindClose(h);
    return empty;
}

// Deletes a folder this class made, never anything shorter than a folder
// of its own below a full path.
void RemoveFolder(const std::string& folder) {
    if (folder.empty()) return;
    ShellDeleteFiles(ExcludeTrailingBackslash(folder));
}

}  // namespace

TCustomDiyClass::TCustomDiyClass(ToolSetup setup, CustomDiySeams seams)
    : TToolWrapper(std::move(setup)), seams_(std::move(seams)) {}

TCustomDiyClass::~TCustomDiyClass() { CloseResources(); }

std::string TCustomDiyClass::ErrorText() const { return error_text_; }

bool TCustomDiyClass::ResetCustomSet() {
    const std::string dir = ExcludeTrailingBackslash(seams_.app_data_dir);
    // "*" of an empty, relative or root path would empty whatever folder
    // that turns out to be.
    if (dir.empty() || !IsAbsolutePath(dir) || IsDriveRoot(dir)) {
        LogError("custom set not reset, AppDataDir is no folder of its own: '" + seams_.app_data_dir + "'");
        return Fail("AppDataDir is not a full folder path");
    }
    // A missing AppDataDir is already empty; MakeSet creates it later.
    if (!DirectoryExists(dir)) return true;
    ShellDeleteFiles(dir + "\\*");
    // The shell delete's outcome is judged by looking at the folder afterwards.
    if (!FolderIsEmpty(dir)) return Fail("cannot empty " + dir);
    return true;
}

bool TCustomDiyClass::MakeSet() {
    if (!ResetCustomSet()) return false;
    // The items are extracted into a temporary folder first, so AppDataDir receives only the files
    // named in the set table.
    const std::string folder = FreshFolder(Setup().temp_dir, "diy");
    if (folder.empty()) {
        error_text_ = kCustomFilesMissing;
        return Fail("cannot make a folder in " + Setup().temp_dir);
    }
    bool ok = true;
    const Status extracted = seams_.extract_set_items ? seams_.extract_set_items(CustomSetItems(), folder)
                                                      : Status::Fail("nothing can open UD.7z");
    if (!extracted) {
        LogError("custom set: UD.7z: " + extracted.error);
        error_text_ = kCustomFilesMissing;
        // Fail returns false, so ok is false from here, and the temporary folder is still removed
        // below.
        ok = Fail(extracted.error.empty() ? std::string(kFileExtractError) : extracted.error);
    } else if (!ForceDirectories(seams_.app_data_dir)) {
        ok = Fail("cannot create " + seams_.app_data_dir);
    } else {
        for (const CustomSetRow& row : CustomSetTable()) {
            const std::string from = folder + std::string(row.item);
            const std::string to = seams_.app_data_dir + std::string(row.file);
            if (!CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE)) {
                LogError("custom set: copy " + from + " to " + to + " failed (" + std::to_string(GetLastError()) +
                         ")");
                ok = Fail("cannot copy " + std::string(row.item));
                // The first failed copy ends the loop; files copied before it stay in AppDataDir.
                break;
            }
        }
    }
    // Reached on every path after the folder was made, whether the set was made or not.
    RemoveFolder(folder);
    return ok;
}

bool TCustomDiyClass::PrepareCustomSet() {
    error_text_.clear();
    if (!VerifyTool(EditorPath())) return false;
    if (!ForceDirectories(seams_.custom_dir)) return Fail("cannot create " + seams_.custom_dir);
    // A missing check counts as a failure, which is treated like a stale set.
    const Result<bool> current = seams_.set_is_current ? seams_.set_is_current() : Result<bool>::Fail("no check");
    if (current && *current) {
        // A success clears the LastError left by earlier calls.
        SetLastError("");
        return true;
    }
    LogInfo("custom set in " + seams_.app_data_dir + " does not match UD.7z" +
            (current ? std::string() : " (" + current.error + ")") + ": made again");
    if (!MakeSet()) return false;
    // The reset took CustomDir with it; the editor writes its results there.
    if (!ForceDirectories(seams_.custom_dir)) return Fail("cannot create " + seams_.custom_dir);
    SetLastError("");
    return true;
}

bool TCustomDiyClass::OpenResources() {
    // Closing first deletes the folder of any earlier open before a new one is made.
    CloseResources();
    if (!PrepareCustomSet()) return false;
    const std::string folder = FreshFolder(GetTempDir(), "res");
    if (folder.empty()) return Fail("cannot make a folder in " + GetTempDir());
    const Status s = seams_.extract_resources ? seams_.extract_resources(seams_.app_data_dir + "Res.7z", folder)
                                              : Status::Fail("nothing can open Res.7z");
    if (!s) {
        LogError("custom menu resources: " + s.error);
        RemoveFolder(folder);
        return Fail(s.error.empty() ? std::string(kFileExtractError) : s.error);
    }
    resource_folder_ = folder;
    config_ = IniFile(folder + "Config.ini").Load();
    return true;
}

void TCustomDiyClass::CloseResources() {
    RemoveFolder(resource_folder_);
    resource_folder_.clear();
    config_ = IniDocument();
}

int TCustomDiyClass::ItemCount() const { return static_cast<int>(MenuItemNames(config_).size()); }

std::string TCustomDiyClass::Names(int index) const {
    // Each call reads the names from the document again; an index outside them gives "".
    const std::vector<std::string> names = MenuItemNames(config_);
    if (index < 0 || index >= static_cast<int>(names.size())) return {};
    return names[static_cast<std::size_t>(index)];
}

std::vector<std::string> TCustomDiyClass::Imgs(const std::string& name) const { return MenuItemImages(config_, name); }

bool TCustomDiyClass::Selected(const std::string& name) const {
    // CustomDir is checked first, and the first MYSET found decides even when it does not name the
    // item.
    for (const std::string& dir : {seams_.custom_dir, seams_.app_data_dir}) {
        const std::string file = dir + "MYSET";
        if (FileExists(file)) return ItemChosen(IniFile(file).Load(), name);
    }
    return false;
}

bool TCustomDiyClass::RunEditor() {
    if (!PrepareCustomSet()) return false;
    RunOptions options;
    // The editor runs in BinDir without its trailing backslash, and the thread waits with no
    // time-out until it exits.
    options.working_folder = ExcludeTrailingBackslash(Setup().bin_dir);
    options.show = SW_SHOWNORMAL;
    options.timeout_ms = INFINITE;
    const auto ran = RunProcess(Command(EditorPath(), ""), options);
    if (!ran) return Fail(ran.error);
    return true;
}

}  // namespace kv
