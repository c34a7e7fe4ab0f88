#pragma once
// File, folder, system and shell helpers. Windows only. None shows a
// message; failures are a false result or an empty string.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace kv {

// --- Files and folders -------------------------------------------------------

// Appends the full paths of all files under `folder`, recursively. A sub-folder
// is entered when its name matches `mask`. With `include_folders`, each visited
// folder's own path (no trailing "\") comes first in its block. A folder's block
// is appended after its sub-folders' entries, so s\b.txt precedes a.txt. True
// if `list` is not empty afterwards.
bool FindFiles(const std::string& folder, std::vector<std::string>& list, std::string_view mask = "*.*",
               bool include_folders = false);

struct FindFilesExOptions {
    const std::atomic<bool>* abort = nullptr;    // checked before each entry; set = stop the whole walk
    std::vector<std::string> patterns;           // "name.ext", ".ext", ".*"; empty = every file
    bool skip_files = false;
    bool add_folders = false;                    // list each folder (before its content)
    int depth_limit = 0;                         // 0 = none; else folders with PathDepth >= limit are not entered
};
void FindFilesEx(const std::string& folder, const FindFilesExOptions& options, std::vector<std::string>& list);

// Shell copy / delete without confirmation, progress or error windows,
// creating folders (FOF flags 0x614). `source` may hold wildcards. Delete
// refuses empty, relative and root paths, "." and ".." components, and a
// wildcard anywhere but in the last component of an existing, non-root folder.
bool ShellCopyFiles(const std::string& source, const std::string& destination);
bool ShellDeleteFiles(const std::string& path);

// Replaces every occurrence of the ANSI bytes of `from` by those of `to`
// (case-sensitive); the file's attributes become normal. True when the file
// exists and holds the result afterwards (also when there was nothing to do).
bool ReplaceInFile(const std::string& file, std::string_view from, std::string_view to);
std::uint64_t GetFileSize64(const std::string& path);               // 0 if absent
// Last-write time in local time at DOS precision (2 s); false if absent.
bool GetFileModifiedTime(const std::string& path, SYSTEMTIME& local_time);

// SHA-1 of a file as 40 upper-case hex digits, read in 4 MiB blocks. The
// callback gets (done, total) after each block and may return false to stop
// (then the result is empty). Empty for a missing file. Others may read the
// file meanwhile, not write it.
using HashProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;
std::string HashFileSHA1(const std::string& file, const HashProgress& progress = {});

// A new unique file in the temp folder; with keep=false only its name (the
// file is deleted again). Empty on failure.
std::string MakeTempFileName(std::string_view prefix, bool keep);
// Creates and deletes a temporary file in `folder`.
bool IsDirWritable(const std::string& folder);

// The compressed container of CommonFunction.h as a file. Loading fails for
// a missing file or a broken container; saving replaces the file atomically.
Result<std::string> LoadCompressedFile(const std::string& file);
Status SaveCompressedFile(std::string_view payload, const std::string& file);

// FormatByteSize with the user's thousands and decimal separators.
std::string FormatByteSizeLocal(std::int64_t size);

// --- System ------------------------------------------------------------------

std::vector<std::string> GetLogicalDriveList();   // "C:\", "D:\", ...
std::string GetTempDir();                         // with trailing "\"
std::string GetWindowsDir();                      // without trailing "\"
std::string GetSystemDir();                       // without trailing "\"
std::string GetSpecialFolder(int csidl);          // "" on failure
std::uint64_t GetTotalPhysicalMemory();           // 0 on failure
std::uint64_t GetAvailPhysicalMemory();
// All three 0 and false unless IsVolumeReady(path).
bool GetDiskFreeSpace64(const std::string& path, std::uint64_t& caller_free, std::uint64_t& total,
                        std::uint64_t& free);
int DriveLetterIndex(std::string_view text);      // 'A'/'a' -> 0 .. 'Z' -> 25, else -1
// The size query of the path's drive letter works (a medium is present);
// no "insert a disk" box is shown meanwhile.
bool IsVolumeReady(const std::string& path);
std::string FindFreeDriveLetter();                // "X:" or "" (from Os().Drives())
// The drive for the program's data (see SystemDecisions.h) over Os():
// `inst_letters` is the value of the "inst" command-line switch, if any.
std::string ChooseDataDrive(std::string_view inst_letters = {});

// Without this, asking for the size or label of an empty card reader or
// floppy pops up "There is no disk in the drive" and blocks until someone
// clicks. Per thread where the system allows it; restored on destruction.
class CriticalErrorBoxesOff {
public:
    CriticalErrorBoxesOff();
    ~CriticalErrorBoxesOff();
    CriticalErrorBoxesOff(const CriticalErrorBoxesOff&) = delete;
    CriticalErrorBoxesOff& operator=(const CriticalErrorBoxesOff&) = delete;

private:
    unsigned old_ = 0;
    bool thread_mode_ = false;
};

// Switches WOW64 file-system redirection off for the calling thread while it
// lives, only when the process runs under WOW64; always restored. The switch
// is per thread: never let the object cross threads.
class Wow64RedirectionOff {
public:
    Wow64RedirectionOff();
    ~Wow64RedirectionOff();
    Wow64RedirectionOff(const Wow64RedirectionOff&) = delete;
    Wow64RedirectionOff& operator=(const Wow64RedirectionOff&) = delete;
    bool Active() const { return active_; }   // redirection is off because of this object

private:
    void* old_ = nullptr;
    bool active_ = false;
};
// A 32-bit process on 64-bit Windows (asks the system, not Os()).
bool RunningUnderWow64();

// Windows 6.0+: yes. Before XP SP2: no. Otherwise only with the exFAT driver
// installed. When not supported, the failure's text is the user's.
Status IsExFatSupported();
std::string GetOSName();                          // from Os().Version()
std::string GetOSShortName();
// Enables or disables one privilege of the process token; false (with the
// system's text logged) when it was not granted.
bool SetPrivilege(std::string_view name, bool enable);

// --- Shell and windows -------------------------------------------------------

bool ShellOpen(const std::string& target);
bool ExploreFolder(const std::string& folder);    // existing folders only
bool ExploreSelect(const std::string& file);      // existing files only
// Starts `program` (its own folder as working folder) and, if that worked,
// ends this process at once with exit code 0. Returns only on failure.
// `before_exit` runs right before the process ends (the configuration's
// cleanup: restore policies, remove the temp folder).
bool RunAndExit(const std::string& program, const std::string& parameters,
                const std::function<void()>& before_exit = {});
// Target path of a shell link; when that does not exist, " (x86)\" in it is
// replaced by "\" (a 32-bit reader sees 64-bit targets rewritten). "" on failure.
std::string ResolveShortcut(const std::string& link);
// The icon is set only for a non-empty `icon_file` and `icon_index` >= 0.
bool CreateShortcut(const std::string& link, const std::string& target, const std::string& arguments,
                    const std::string& icon_file, int icon_index, const std::string& description,
                    const std::string& working_folder);
// First visible, enabled top-level window of the process; nullptr for id 0.
HWND FindProcessWindow(DWORD process_id);
void BringWindowToFront(HWND window);

}  // namespace kv
