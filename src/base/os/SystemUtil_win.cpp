/*
 * Windows implementation of the program's file, disk, system and shell helpers, built on Win32,
 * the shell API and COM. Folder walks recurse through FindFirstFileW, copying and deleting go
 * through SHFileOperationW with quiet flags, and shortcut work goes through IShellLinkW under a
 * scoped ComInit. Functions absent on older systems are looked up at run time through
 * KernelFunction. The guards CriticalErrorBoxesOff and Wow64RedirectionOff change process or
 * thread state only for their scope and restore it in their destructors. Version-dependent choices
 * read Os().Version() and hand the decision to helpers such as ExFatSupportedFor and
 * ChooseDataDrive.
 */
#include "base/os/SystemUtil.h"

#include <shellapi.h>
#include <shlobj.h>

#include <utility>

#include "base/Crypto.h"
#include "base/File.h"
#include "base/Handle.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/CommonFunction.h"
#include "base/os/OsFacts.h"
#include "base/os/SystemDecisions.h"

namespace kv {
namespace {

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI: the
// program runs unattended (often in a PE session nobody watches), so the
// shell may neither ask nor show a window.
constexpr FILEOP_FLAGS kQuietShellFlags = 0x614;

// Kernel32 and advapi32 are loaded in every process; the functions below are
// absent on older systems and are therefore looked up, never imported.
template <class Fn>
Fn KernelFunction(const char* name) {
    // GetModuleHandleW takes no reference, so nothing has to be freed. A missing export gives a
    // null pointer, which every caller tests before calling. The cast through void* turns the
    // FARPROC into the wanted function type.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// A COM interface pointer with one owner.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // The destructor releases the reference the COM call handed out; copying is deleted so that
    // this release happens once.
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    // Releases any held interface first, so passing the same ComPtr again to a creating call drops
    // the old reference instead of overwriting it.
    void** PutVoid() {
        Reset();
        return reinterpret_cast<void**>(&p_);
    }
    void Reset() {
        // The pointer is cleared before Release runs, so a re-entrant Reset sees null.
        if (p_) std::exchange(p_, nullptr)->Release();
    }

private:
    T* p_ = nullptr;
};

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool PathExists(const std::string& path) { return GetFileAttributesW(ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Case-insensitive (ASCII) replacement of every occurrence.
std::string ReplaceAllText(std::string s, std::string_view what, std::string_view with) {
    if (what.empty()) return s;
    const std::string lower_what = LowerAscii(what);
    std::size_t pos = 0;
    // Each round searches a lowered copy while the replacement is made in s; ASCII lowering keeps
    // the length, so positions stay aligned. pos moves past the inserted text, so a replacement
    // that contains the pattern is not matched again. Example: "C:\Program Files (X86)\a" with "
    // (x86)\" and "\" becomes "C:\Program Files\a".
    while ((pos = LowerAscii(s).find(lower_what, pos)) != std::string::npos) {
        s.replace(pos, what.size(), with);
        pos += with.size();
    }
    return s;
}

// The folder as listed: no trailing "\" except on a root ("C:" alone would
// mean the current folder of drive C).
std::string ListedFolder(const std::string& folder) {
    // Example: "C:\" and "C:" both give "C:\", while "C:\Data\" gives "C:\Data".
    return IsDriveRoot(folder) ? IncludeTrailingBackslash(folder) : ExcludeTrailingBackslash(folder);
}

bool IsDotEntry(const wchar_t* name) {
    // Matches exactly "." and "..", not names that merely begin with a dot such as ".git".
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Junctions such as "Application Data" inside a profile point back up the
// tree; following them never ends.
bool IsEnterableFolder(const WIN32_FIND_DATAW& fd) {
    return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Collects depth first: the results of each subfolder are appended before the folder's own entry
// and files. For C:\a holding file f and subfolder s with file g, with folders included, out gets
// C:\a\s, C:\a\s\g, C:\a, C:\a\f. The mask filters subfolders too, so with "*.txt" a folder whose
// name does not match is never entered.
void FindFilesIn(const std::string& folder, std::string_view mask, bool include_folders,
                 std::vector<std::string>& out) {
    const std::string prefix = IncludeTrailingBackslash(folder);
    std::vector<std::string> own;
    // The folder itself is listed even when the search finds nothing in it.
    if (include_folders) own.push_back(ListedFolder(folder));
    WIN32_FIND_DATAW fd;
    // A failed FindFirstFileW, for a missing folder or no match, leaves the handle empty and the
    // loop is skipped.
    UniqueFindHandle find(FindFirstFileW(ToWide(prefix + std::string(mask)).c_str(), &fd));
    if (find) {
        do {
            if (IsDotEntry(fd.cFileName)) continue;
            const std::string full = prefix + FromWide(fd.cFileName);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (IsEnterableFolder(fd)) FindFilesIn(full, mask, include_folders, out);
            } else {
                own.push_back(full);
            }
        } while (FindNextFileW(find.Get(), &fd));
    }
    // Own entries are added only after the recursion, which gives the order described above.
    out.insert(out.end(), own.begin(), own.end());
}

// An empty list accepts every name. An entry without a leading dot must equal the whole name, an
// entry with one is compared with the name's ExtractFileExt, and ".*" accepts any name. Both
// comparisons go through SameText, and empty entries are skipped.
bool PatternMatches(const std::vector<std::string>& patterns, const std::string& name) {
    if (patterns.empty()) return true;
    const std::string ext = ExtractFileExt(name);
    for (const std::string& p : patterns) {
        if (p.empty()) continue;
        if (p[0] != '.') {
            if (SameText(p, name)) return true;
        } else if (p == ".*" || SameText(p, ext)) {
            return true;
        }
    }
    return false;
}

// False when the walk was aborted.
bool FindFilesExIn(const std::string& folder, const FindFilesExOptions& o, bool old_windows,
                   std::vector<std::string>& list) {
    // Unlike FindFilesIn, every entry is read with "*" and patterns apply only to files, so all
    // subfolders are walked.
    const std::string prefix = IncludeTrailingBackslash(folder);
    WIN32_FIND_DATAW fd;
    UniqueFindHandle find(FindFirstFileW(ToWide(prefix + "*").c_str(), &fd));
    // A folder that cannot be read counts as walked, not as an abort.
    if (!find) return true;
    do {
        // The flag is checked once per entry. A false result is passed up through every level of
        // recursion, so no caller goes on walking.
        if (o.abort && o.abort->load()) return false;
        if (IsDotEntry(fd.cFileName)) continue;
        const std::string name = FromWide(fd.cFileName);
        const std::string full = prefix + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Folders are listed before the depth and reparse checks, so a folder at the limit or
            // a junction still appears in the list while its contents do not.
            if (o.add_folders) list.push_back(full);
            // A limit of zero or less means no limit.
            if (o.depth_limit > 0 && PathDepth(full) >= o.depth_limit) continue;
            if (!IsEnterableFolder(fd)) continue;
            // Before Windows 7 a path ending in "." loses the dot on its way
            // through the path parser, so "abc." is reached as "abc..".
            const std::string enter = (old_windows && name.back() == '.') ? full + "." : full;
            if (!FindFilesExIn(enter, o, old_windows, list)) return false;
        } else if (!o.skip_files && PatternMatches(o.patterns, name)) {
            list.push_back(full);
        }
    } while (FindNextFileW(find.Get(), &fd));
    return true;
}

// Source and target lists of SHFileOperation end with an extra NUL.
std::wstring DoubleNul(const std::string& path) {
    // The pushed NUL ends the path and c_str adds a second NUL that closes the list, so one path
    // forms a one-entry list.
    std::wstring w = ToWide(path);
    w.push_back(L'\0');
    return w;
}

// The query returns the length without the NUL, or the buffer size it needs when the buffer is too
// small. A result above MAX_PATH therefore means the text did not fit, and it is dropped rather
// than cut; zero means the call failed.
std::string SystemFolder(UINT (WINAPI* query)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT n = query(buffer, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return ListedFolder(FromWide(std::wstring_view(buffer, n)));
}

// GetLocaleInfoW counts the terminating NUL, so n - 1 characters are taken. An n of 1 (empty text)
// or 0 (failure) selects the fallback. Example: a thousands separator "." comes back with n = 2
// and yields ".".
std::string LocaleText(LCTYPE type, const char* fallback) {
    wchar_t buffer[16] = {};
    const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 16);
    return n > 1 ? FromWide(std::wstring_view(buffer, static_cast<std::size_t>(n - 1))) : std::string(fallback);
}

// ShellExecuteW reports success as a value above 32 and errors as the values 0 to 32 cast to
// HINSTANCE.
bool ShellResultOk(HINSTANCE result) { return reinterpret_cast<INT_PTR>(result) > 32; }

// Passed between FindProcessWindow and its callback through the LPARAM. pid is the process
// searched for, and found holds the first matching window or stays null.
struct WindowSearch {
    DWORD pid;
    HWND found;
};

// A named function: a lambda cannot become the stdcall pointer of 32-bit Windows.
BOOL CALLBACK MatchProcessWindow(HWND w, LPARAM param) {
    auto* s = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    // Returning TRUE lets EnumWindows go on to the next top-level window, so hidden or disabled
    // windows of the process are passed over.
    if (pid != s->pid || !IsWindowVisible(w) || !IsWindowEnabled(w)) return TRUE;
    s->found = w;
    // FALSE stops the enumeration, so the first match in EnumWindows order wins.
    return FALSE;
}

}  // namespace

namespace {
using SetThreadErrorModeFn = BOOL(WINAPI*)(DWORD, DWORD*);
}  // namespace

// The per-thread form (Windows 7) leaves other threads' error mode alone.
CriticalErrorBoxesOff::CriticalErrorBoxesOff() {
    // SEM_FAILCRITICALERRORS makes access to a drive without media fail with an error code instead
    // of a system dialog.
    constexpr UINT kMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
    if (const auto set_thread_mode = KernelFunction<SetThreadErrorModeFn>("SetThreadErrorMode")) {
        // Remembered so that the destructor restores the mode through the same function that
        // changed it.
        thread_mode_ = true;
        DWORD old = 0;
        set_thread_mode(kMode, &old);
        old_ = old;
    } else {
        // SetErrorMode returns the mode in force before the call, which the destructor puts back.
        old_ = SetErrorMode(kMode);
    }
}

CriticalErrorBoxesOff::~CriticalErrorBoxesOff() {
    // The function is looked up again rather than stored. A null pointer for the old mode is
    // accepted by SetThreadErrorMode.
    if (thread_mode_) {
        if (const auto set_thread_mode = KernelFunction<SetThreadErrorModeFn>("SetThreadErrorMode"))
            set_thread_mode(old_, nullptr);
    } else {
        SetErrorMode(old_);
    }
}

// --- Files and folders -------------------------------------------------------

bool FindFiles(const std::string& folder, std::vector<std::string>& list, std::string_view mask,
               bool include_folders) {
    // An empty mask becomes "*.*", which Win32 matches against every name, with or without a dot.
    FindFilesIn(folder, mask.empty() ? std::string_view("*.*") : mask, include_folders, list);
    // The result reflects the whole list, so entries the caller added before the call also make it
    // true.
    return !list.empty();
}

void FindFilesEx(const std::string& folder, const FindFilesExOptions& options, std::vector<std::string>& list) {
    const WindowsVersion v = Os().Version();
    // Windows 7 is version 6.1: 5.1 and 6.0 count as old, while 6.1 and 10.0 do not.
    const bool old_windows = v.major < 6 || (v.major == 6 && v.minor < 1);
    // The abort result is not passed on; the caller sees whatever was listed up to that point.
    FindFilesExIn(folder, options, old_windows, list);
}

bool ShellCopyFiles(const std::string& source, const std::string& destination) {
    // Empty paths are refused up front, because DoubleNul of an empty string gives an empty list.
    if (source.empty() || destination.empty()) return false;
    const std::wstring from = DoubleNul(source);
    const std::wstring to = DoubleNul(destination);
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_COPY;
    op.pFrom = from.c_str();
    op.pTo = to.c_str();
    op.fFlags = kQuietShellFlags;
    const int rc = SHFileOperationW(&op);
    // rc is SHFileOperationW's own code, not a GetLastError value, so it is logged as a plain
    // number.
    if (rc != 0) LogWarning("Shell copy " + source + " -> " + destination + " failed: " + std::to_string(rc));
    return rc == 0;
}

bool ShellDeleteFiles(const std::string& path) {
    // Removing the trailing backslash first makes "C:\" reduce to "C:", which the root check then
    // catches.
    const std::string p = ExcludeTrailingBackslash(path);
    // A delete of "", "x" (relative to a current folder nobody chose), "D:"
    // (the current folder of D) or a root wipes far more than meant.
    const auto refuse = [&](const char* why) {
        LogWarning("Refused to delete '" + path + "': " + why);
        return false;
    };
    if (p.empty()) return refuse("empty path");
    if (!IsAbsolutePath(p)) return refuse("not a full path");
    if (IsDriveRoot(p)) return refuse("a root");
    // Forward slashes become backslashes so that Split sees every part of the path.
    std::string unified = p;
    for (char& c : unified)
        if (c == '/') c = '\\';
    const std::vector<std::string> parts = Split(unified, '\\');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "." || parts[i] == "..") return refuse("'.' or '..' in the path");
        // A wildcard is allowed only in the last part. Examples: "C:\a\..\b" and "C:\a*\b" are
        // refused, while "C:\logs\*.txt" goes on to the next checks.
        if (i + 1 < parts.size() && HasWildcard(parts[i])) return refuse("a wildcard in a folder name");
    }
    // With a wildcard in the last part, "C:\*" is refused as a wildcard in a root, and
    // "C:\gone\*.tmp" is refused when C:\gone does not exist.
    if (HasWildcard(parts.back())) {
        const std::string folder = ExtractFilePath(unified);
        if (IsDriveRoot(folder)) return refuse("a wildcard in a root");
        if (!DirectoryExists(folder)) return refuse("a wildcard below a missing folder");
    }
    // p is deleted rather than the original path, so a trailing backslash never reaches the shell.
    const std::wstring from = DoubleNul(p);
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = kQuietShellFlags;
    const int rc = SHFileOperationW(&op);
    if (rc != 0) LogWarning("Shell delete " + p + " failed: " + std::to_string(rc));
    return rc == 0;
}

bool ReplaceInFile(const std::string& file, std::string_view from, std::string_view to) {
    if (!FileExists(file)) return false;
    // Identical texts need no work, and the file is left exactly as it is.
    if (from == to) return true;
    // Clearing read-only and similar attributes lets WriteFileAtomic replace the file; the old
    // attributes are not put back.
    SetFileAttributesW(ToWide(file).c_str(), FILE_ATTRIBUTE_NORMAL);
    Result<std::string> bytes = ReadFileBytes(file);
    if (!bytes) {
        LogWarning(bytes.error);
        return false;
    }
    // The files edited this way (tool scripts, boot menus) are read by
    // programs that know only the ANSI code page.
    const std::string a = ToAnsi(from);
    const std::string b = ToAnsi(to);
    // An empty pattern, including one that converts to nothing, would match at every position, so
    // the file content is not rewritten.
    if (a.empty()) return true;
    std::string& s = *bytes;
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    // Matches are replaced left to right without overlap, and each search starts after the
    // previous match. Example: "aaa" with "aa" replaced by "b" gives "ba".
    for (std::size_t hit; (hit = s.find(a, pos)) != std::string::npos; pos = hit + a.size()) {
        out.append(s, pos, hit - pos);
        out += b;
    }
    // Copies the tail after the last match, or the whole content when nothing matched, so an
    // unmatched file is written back unchanged.
    out.append(s, pos, std::string::npos);
    const Status written = WriteFileAtomic(file, out);
    if (!written) LogWarning(written.error);
    return written.ok;
}

std::uint64_t GetFileSize64(const std::string& path) {
    WIN32_FIND_DATAW fd;
    // The size comes from the directory entry found by FindFirstFileW. A missing path gives 0, the
    // same as an empty file.
    UniqueFindHandle find(FindFirstFileW(ToWide(path).c_str(), &fd));
    if (!find) return 0;
    // Example: a high part of 1 and a low part of 5 give 4294967301.
    return (static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
}

bool GetFileModifiedTime(const std::string& path, SYSTEMTIME& local_time) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &data)) return false;
    // Folders are refused, so true always describes a file.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // Through the DOS date-time on purpose: times compared with archives
    // and FAT sticks carry only even seconds.
    FILETIME local{}, dos_rounded{};
    WORD date = 0, time = 0;
    // FileTimeToDosDateTime keeps seconds only in steps of two, so 10:15:37 comes back as
    // 10:15:36. Times outside the DOS range of years 1980 to 2107 make the conversion fail, and
    // the function returns false.
    return FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) && FileTimeToDosDateTime(&local, &date, &time) &&
           DosDateTimeToFileTime(date, time, &dos_rounded) && FileTimeToSystemTime(&dos_rounded, &local_time);
}

std::string HashFileSHA1(const std::string& file, const HashProgress& progress) {
    // FILE_SHARE_READ lets others read at the same time, but the open fails while another handle
    // holds the file for writing.
    UniqueHandle in(CreateFileW(ToWide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in) return {};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(in.Get(), &size)) return {};
    Hasher hash(HashAlgorithm::Sha1);
    if (!hash.Ok()) {
        LogWarning("SHA-1 unavailable");
        return {};
    }
    // 4 MiB per ReadFile keeps memory use fixed whatever the file size.
    constexpr DWORD kBlock = 4u << 20;
    std::vector<BYTE> buffer(kBlock);
    const auto total = static_cast<std::uint64_t>(size.QuadPart);
    std::uint64_t done = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.Get(), buffer.data(), kBlock, &got, nullptr)) {
            LogWarning(LastErrorText("Reading " + file + " for its hash"));
            return {};
        }
        // ReadFile reports zero bytes at the end of the file, which ends the loop.
        if (got == 0) break;
        if (!hash.Update(buffer.data(), got)) return {};
        done += got;
        // The callback gets the bytes done so far and the size read up front. Returning false
        // cancels, and the result is the empty string, the same as for every failure.
        if (progress && !progress(done, total)) return {};
    }
    // total serves only the callback; the loop reads until the end of the file whatever that size
    // was.
    return hash.FinishHex();
}

std::string MakeTempFileName(std::string_view prefix, bool keep) {
    // An empty folder leaves the choice of folder to MakeTempFile.
    const Result<std::string> made = MakeTempFile("", prefix);
    if (!made) {
        LogWarning(made.error);
        return {};
    }
    // Without keep, the file is removed again and only its name is returned.
    if (!keep) DeleteFileIfExists(*made);
    return *made;
}

bool IsDirWritable(const std::string& folder) {
    if (folder.empty()) return false;
    // Creating a real file proves write access, which also covers read-only media and access
    // rules; the file is then removed.
    const Result<std::string> made = MakeTempFile(folder, "kv");
    if (!made) return false;
    DeleteFileIfExists(*made);
    return true;
}

Result<std::string> LoadCompressedFile(const std::string& file) {
    // Checked first so that a missing file gives a message naming it.
    if (!FileExists(file)) return Result<std::string>::Fail("File not found: " + file);
    const Result<std::string> bytes = ReadFileBytes(file);
    if (!bytes) return bytes;
    Result<std::string> payload = UnpackCompressed(*bytes);
    // The file name goes in front of the unpacking error so the log shows which file was bad.
    if (!payload) payload.error = file + ": " + payload.error;
    return payload;
}

Status SaveCompressedFile(std::string_view payload, const std::string& file) {
    // Written through WriteFileAtomic, so the file is replaced as a whole.
    return WriteFileAtomic(file, PackCompressed(payload));
}

std::string FormatByteSizeLocal(std::int64_t size) {
    // The separators come from the user's locale; the given texts are used when the locale has
    // none.
    return FormatByteSize(size, LocaleText(LOCALE_STHOUSAND, ","), LocaleText(LOCALE_SDECIMAL, "."));
}

// --- System ------------------------------------------------------------------

std::vector<std::string> GetLogicalDriveList() {
    wchar_t buffer[210] = {};
    // One less than the buffer size is passed, so the list's final NUL always fits. A result above
    // 209 is the size the call would need and means the list did not fit. Each drive takes four
    // characters, for example "C:\" plus its NUL.
    const DWORD n = GetLogicalDriveStringsW(209, buffer);
    if (n == 0 || n > 209) return {};
    // MultiSzToList splits the NUL-separated entries into a list.
    return MultiSzToList(FromWide(std::wstring_view(buffer, n)));
}

std::string GetTempDir() { return TempFolder(); }
std::string GetWindowsDir() { return SystemFolder(GetWindowsDirectoryW); }
std::string GetSystemDir() { return SystemFolder(GetSystemDirectoryW); }

std::string GetSpecialFolder(int csidl) {
    wchar_t buffer[MAX_PATH + 1] = {};
    // SHGFP_TYPE_CURRENT asks for the folder's present location, including a redirected one.
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
    return FromWide(buffer);
}

std::uint64_t GetTotalPhysicalMemory() {
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    // dwLength must be set before the call; a failed call yields 0.
    return GlobalMemoryStatusEx(&ms) ? ms.ullTotalPhys : 0;
}

std::uint64_t GetAvailPhysicalMemory() {
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    return GlobalMemoryStatusEx(&ms) ? ms.ullAvailPhys : 0;
}

bool GetDiskFreeSpace64(const std::string& path, std::uint64_t& caller_free, std::uint64_t& total,
                        std::uint64_t& free) {
    // The outputs are zeroed first, so every false return leaves them at 0.
    caller_free = total = free = 0;
    // Only the root of the path's drive letter is probed here, so a path on a drive without media
    // is refused before the full path is queried.
    if (!IsVolumeReady(path)) return false;
    CriticalErrorBoxesOff quiet;
    ULARGE_INTEGER c{}, t{}, f{};
    if (!GetDiskFreeSpaceExW(ToWide(path).c_str(), &c, &t, &f)) return false;
    // caller_free is what the calling user may use, which quotas can make smaller than free.
    caller_free = c.QuadPart;
    total = t.QuadPart;
    free = f.QuadPart;
    return true;
}

// Only the first character counts. Examples: "d:\x" gives 3, while "\\server\share" and "" give
// -1.
int DriveLetterIndex(std::string_view text) {
    if (text.empty()) return -1;
    const char c = AsciiUpper(text[0]);
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

bool IsVolumeReady(const std::string& path) {
    const int index = DriveLetterIndex(path);
    if (index < 0) return false;
    // Builds the root "X:\" from the index, so only the drive letter of path matters.
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + index), L':', L'\\', 0};
    CriticalErrorBoxesOff quiet;
    ULARGE_INTEGER c{}, t{}, f{};
    // Any failure, such as an empty card reader or a letter with no volume, reads as not ready.
    return GetDiskFreeSpaceExW(root, &c, &t, &f) != FALSE;
}

std::string FindFreeDriveLetter() { return FreeDriveLetter(Os().Drives()); }

std::string ChooseDataDrive(std::string_view inst_letters) {
    const std::string windows_dir = Os().WindowsDir();
    // An empty Windows folder passes '\0' as the drive.
    const char windows_drive = windows_dir.empty() ? '\0' : windows_dir[0];
    // The lambda lets ChooseDataDrive test each candidate root for write access by creating a file
    // there.
    return ChooseDataDrive(Os().Drives(), windows_drive, inst_letters,
                           [](const std::string& root) { return IsDirWritable(root); });
}

Wow64RedirectionOff::Wow64RedirectionOff() {
    // Redirection applies only to 32-bit processes on 64-bit Windows, so elsewhere active_ stays
    // false and the destructor does nothing.
    if (!RunningUnderWow64()) return;
    using DisableFn = BOOL(WINAPI*)(PVOID*);
    if (const auto disable = KernelFunction<DisableFn>("Wow64DisableWow64FsRedirection"))
        active_ = disable(&old_) != FALSE;
}

Wow64RedirectionOff::~Wow64RedirectionOff() {
    if (!active_) return;
    using RevertFn = BOOL(WINAPI*)(PVOID);
    // old_ is the value saved by the disable call, and it must be handed back unchanged.
    if (const auto revert = KernelFunction<RevertFn>("Wow64RevertWow64FsRedirection")) revert(old_);
}

bool RunningUnderWow64() {
    // Computed once, because a function-local static is initialised a single time even when many
    // threads call. A missing IsWow64Process counts as not running under WOW64.
    static const bool wow64 = [] {
        using IsWow64Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
        const auto fn = KernelFunction<IsWow64Fn>("IsWow64Process");
        BOOL result = FALSE;
        return fn && fn(GetCurrentProcess(), &result) && result;
    }();
    return wow64;
}

Status IsExFatSupported() {
    // The lambda is the file test that ExFatSupportedFor may run; its guard lasts only for that
    // one check.
    return ExFatSupportedFor(Os().Version(), [] {
        // A 32-bit process would look into SysWOW64, which has no drivers folder.
        Wow64RedirectionOff off;
        return FileExists(IncludeTrailingBackslash(GetSystemDir()) + "drivers\\exfat.sys");
    });
}

std::string GetOSName() { return OSNameFor(Os().Version()); }
// Takes only the product name, whereas GetOSName uses the whole version.
std::string GetOSShortName() { return OSShortNameFor(Os().Version().product_name); }

bool SetPrivilege(std::string_view name, bool enable) {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put())) {
        LogWarning(LastErrorText("Opening the process token"));
        return false;
    }
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    // A null system name looks the privilege up on the local machine.
    if (!LookupPrivilegeValueW(nullptr, ToWide(name).c_str(), &tp.Privileges[0].Luid)) {
        LogWarning(LastErrorText("Looking up privilege " + std::string(name)));
        return false;
    }
    // Zero attributes disable the privilege.
    tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // AdjustTokenPrivileges succeeds even when it granted nothing; only the
    // last error (ERROR_NOT_ALL_ASSIGNED) tells.
    SetLastError(0);
    AdjustTokenPrivileges(token.Get(), FALSE, &tp, sizeof tp, nullptr, nullptr);
    // This check also catches a failure of the call itself, whose return value is not read.
    if (GetLastError() != 0) {
        LogWarning(LastErrorText("Adjusting privilege " + std::string(name)));
        return false;
    }
    return true;
}

// --- Shell and windows -------------------------------------------------------

bool ShellOpen(const std::string& target) {
    return ShellResultOk(ShellExecuteW(nullptr, L"open", ToWide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

bool ExploreFolder(const std::string& folder) {
    // Returns false without starting anything when the folder does not exist.
    if (!DirectoryExists(folder)) return false;
    return ShellResultOk(ShellExecuteW(nullptr, L"explore", ToWide(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

bool ExploreSelect(const std::string& file) {
    if (!FileExists(file)) return false;
    // The full path picks the explorer.exe in the Windows folder.
    const std::string explorer = GetWindowsDir() + "\\explorer.exe";
    // Quoted: explorer splits its parameters at commas, which names may hold.
    const std::string params = "/n, /e, /select, \"" + file + "\"";
    return ShellResultOk(ShellExecuteW(nullptr, L"open", ToWide(explorer).c_str(), ToWide(params).c_str(), nullptr,
                                       SW_SHOWNORMAL));
}

bool RunAndExit(const std::string& program, const std::string& parameters, const std::function<void()>& before_exit) {
    const bool vista_or_later = Os().Version().major >= 6;
    // From Vista on the program ends by terminating itself: an orderly exit
    // waits for worker threads and COM to wind down, while the started
    // program (usually our own update) already waits for this file and its
    // single-instance lock. The handle is taken before starting, when
    // nothing can still get in the way.
    UniqueHandle self;
    // Opened by the current process id. If the open fails, self stays empty and the exit below
    // falls back to ExitProcess.
    if (vista_or_later) self.Reset(OpenProcess(PROCESS_TERMINATE, FALSE, GetCurrentProcessId()));
    const std::wstring file = ToWide(program);
    const std::wstring params = ToWide(parameters);
    const std::wstring folder = ToWide(ExtractFilePath(program));
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    // SEE_MASK_NOASYNC makes ShellExecuteExW finish starting the program before it returns, which
    // matters because this process ends right after. SEE_MASK_FLAG_NO_UI keeps error dialogs away.
    sei.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    sei.lpVerb = L"open";
    sei.lpFile = file.c_str();
    sei.lpParameters = params.empty() ? nullptr : params.c_str();
    // The program starts in its own folder, or in the inherited current folder when program has no
    // path.
    sei.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    sei.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&sei)) {
        LogError(LastErrorText("Starting " + program));
        // This is the only return: on success the function never returns.
        return false;
    }
    LogInfo("Started " + program + " " + parameters + "; this process ends now");
    if (before_exit) {
        // Exceptions are caught so that a failing clean-up cannot stop the exit.
        try {
            before_exit();
        } catch (...) {
            LogError("The clean-up before exit failed");
        }
    }
    if (self) TerminateProcess(self.Get(), 0);
    // Reached before Vista, or when the handle could not be opened.
    ExitProcess(0);
}

std::string ResolveShortcut(const std::string& link) {
    // Declared first so it is destroyed last: the two ComPtr objects release their interfaces
    // before COM is uninitialised, and that order must stay.
    ComInit com;
    ComPtr<IShellLinkW> shell_link;
    ComPtr<IPersistFile> file;
    // The short-circuit order matters: file is used only after QueryInterface filled it, and
    // shell_link only after creation succeeded.
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                shell_link.PutVoid())) ||
        FAILED(shell_link->QueryInterface(IID_IPersistFile, file.PutVoid())) ||
        FAILED(file->Load(ToWide(link).c_str(), STGM_READ)))
        return {};
    wchar_t buffer[MAX_PATH + 1] = {};
    // The size is given in characters; the last two arguments ask for no find data and default
    // flags.
    if (FAILED(shell_link->GetPath(buffer, MAX_PATH + 1, nullptr, 0))) return {};
    std::string target = FromWide(buffer);
    // A 32-bit reader of a link to a 64-bit program gets "Program Files"
    // rewritten to "Program Files (x86)".
    if (!target.empty() && !PathExists(target)) target = ReplaceAllText(target, " (x86)\\", "\\");
    return target;
}

bool CreateShortcut(const std::string& link, const std::string& target, const std::string& arguments,
                    const std::string& icon_file, int icon_index, const std::string& description,
                    const std::string& working_folder) {
    // Same declaration order as in ResolveShortcut, so the interfaces are released before COM is
    // uninitialised.
    ComInit com;
    ComPtr<IShellLinkW> shell_link;
    ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                shell_link.PutVoid())))
        return false;
    shell_link->SetPath(ToWide(target).c_str());
    shell_link->SetArguments(ToWide(arguments).c_str());
    // An empty icon file or a negative index leaves the link's default icon.
    if (!icon_file.empty() && icon_index >= 0) shell_link->SetIconLocation(ToWide(icon_file).c_str(), icon_index);
    shell_link->SetDescription(ToWide(description).c_str());
    shell_link->SetWorkingDirectory(ToWide(working_folder).c_str());
    if (FAILED(shell_link->QueryInterface(IID_IPersistFile, file.PutVoid()))) return false;
    // TRUE makes the saved file the object's current file.
    const HRESULT hr = file->Save(ToWide(link).c_str(), TRUE);
    if (FAILED(hr)) LogWarning("Saving the shortcut " + link + " failed: " + WinErrorText(static_cast<DWORD>(hr)));
    return SUCCEEDED(hr);
}

HWND FindProcessWindow(DWORD process_id) {
    // Zero gives null at once, as does a process with no visible, enabled top-level window.
    if (process_id == 0) return nullptr;
    WindowSearch search{process_id, nullptr};
    EnumWindows(MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void BringWindowToFront(HWND window) {
    // A null or no longer valid handle is ignored.
    if (!IsWindow(window)) return;
    const HWND foreground = GetForegroundWindow();
    if (foreground != window) {
        // Windows refuses SetForegroundWindow to a thread that does not own
        // the foreground input; sharing the input queue for a moment lifts that.
        const DWORD foreground_thread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
        const DWORD window_thread = GetWindowThreadProcessId(window, nullptr);
        // attach records whether AttachThreadInput succeeded, so the queues are detached only when
        // they were joined.
        const bool attach = foreground_thread != 0 && foreground_thread != window_thread &&
                            AttachThreadInput(foreground_thread, window_thread, TRUE);
        BringWindowToTop(window);
        SetForegroundWindow(window);
        if (attach) AttachThreadInput(foreground_thread, window_thread, FALSE);
    }
    // Runs even when the window was already in front, so a minimized window is restored and a
    // hidden one is shown.
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
}

}  // namespace kv
