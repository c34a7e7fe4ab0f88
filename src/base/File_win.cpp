#include "base/File.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>

#include "base/Handle.h"
#include "base/Win.h"

namespace kv {
namespace {

// Deletes a temporary file on every failure path.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!path_.empty()) DeleteFileW(ToWide(path_).c_str());
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void Release() { path_.clear(); }

private:
    std::string path_;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string StripTrailingSeparators(std::string p) {
    while (p.size() > 1 && IsSeparator(p.back()) && !(p.size() == 3 && p[1] == ':')) p.pop_back();
    return p;
}

// Drive roots, "\\server" and "\\server\share" cannot be created, only found.
bool IsRootLike(const std::string& p) {
    if (p.empty() || p == "\\" || p == "/") return true;
    if (p.size() == 2 && p[1] == ':') return true;
    if (p.size() == 3 && p[1] == ':' && IsSeparator(p[2])) return true;
    if (p.size() > 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
        int separators = 0;
        for (std::size_t i = 2; i < p.size(); ++i) separators += IsSeparator(p[i]) ? 1 : 0;
        return separators <= 1;
    }
    return false;
}

bool IsAbsentError(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

}  // namespace

std::string ParentFolder(std::string_view path) {
    std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string_view::npos) {
        if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
        return {};
    }
    // "\x" and "C:\x" keep the separator: without it "C:" means C's current folder.
    if (cut == 0 || (cut == 2 && path[1] == ':')) return std::string(path.substr(0, cut + 1));
    while (cut > 0 && IsSeparator(path[cut - 1]) && !(cut == 3 && path[1] == ':')) --cut;
    return std::string(path.substr(0, cut));
}

Result<std::string> ReadFileBytes(const std::string& path) {
    // Share everything: settings files are read while other programs (and
    // our own writer's rename) hold them open.
    UniqueHandle file(CreateFileW(ToWide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Result<std::string>::Fail(LastErrorText("Cannot open " + path));
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.Get(), &size) && size.QuadPart > (1LL << 30))
        return Result<std::string>::Fail("File too large to read into memory: " + path);
    std::string bytes;
    if (size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr))
            return Result<std::string>::Fail(LastErrorText("Cannot read " + path));
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    return Result<std::string>::Ok(std::move(bytes));
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes) {
    if (path.empty()) return Status::Fail("Cannot write a file without a name");
    std::string dir = ParentFolder(path);
    if (dir.empty()) dir = ".";
    Result<std::string> temp = MakeTempFile(dir, "~kv");
    if (!temp) return Status::Fail("Cannot write " + path + ": " + temp.error);
    TempFileGuard guard(*temp);

    {
        UniqueHandle file(CreateFileW(ToWide(*temp).c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return Status::Fail(LastErrorText("Cannot open " + *temp));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
            DWORD wrote = 0;
            if (!WriteFile(file.Get(), bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0)
                return Status::Fail(LastErrorText("Cannot write " + *temp));
            done += wrote;
        }
        // The move below must never publish a file whose data is still only
        // in the cache: after a power cut that would be an empty settings file.
        if (!FlushFileBuffers(file.Get())) return Status::Fail(LastErrorText("Cannot flush " + *temp));
        // Closing can report a delayed write failure.
        if (!CloseHandle(file.Release())) return Status::Fail(LastErrorText("Cannot close " + *temp));
    }

    const std::wstring target = ToWide(path);
    const DWORD old_attributes = GetFileAttributesW(target.c_str());
    // MoveFileEx refuses to replace a read-only file (access denied).
    if (!ClearReadOnly(path)) return Status::Fail(LastErrorText("Cannot make " + path + " writable"));
    if (!MoveFileExW(ToWide(*temp).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Status::Fail(LastErrorText("Cannot replace " + path));
    guard.Release();
    // The new file is a different file: carry over hidden/system, which
    // users and the program set on purpose (read-only is cleared by design).
    const DWORD keep = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (old_attributes != INVALID_FILE_ATTRIBUTES && !(old_attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (old_attributes & keep))
        SetFileAttributesW(target.c_str(), old_attributes & keep);
    return Status::Ok();
}

bool FileExists(const std::string& path) {
    const DWORD a = GetFileAttributesW(ToWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    if (path.empty()) return false;
    const DWORD a = GetFileAttributesW(ToWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const std::string& path) {
    const std::string p = StripTrailingSeparators(path);
    if (p.empty()) return false;
    if (DirectoryExists(p)) return true;
    if (IsRootLike(p)) return false;
    const std::string parent = ParentFolder(p);
    if (!parent.empty() && parent != p && !ForceDirectories(parent)) return false;
    // Another thread or program may create it at the same moment; what counts
    // is that it exists now (and is a folder, not a file of that name).
    CreateDirectoryW(ToWide(p).c_str(), nullptr);
    return DirectoryExists(p);
}

bool ClearReadOnly(const std::string& path) {
    const std::wstring w = ToWide(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return IsAbsentError(GetLastError());
    if (!(a & FILE_ATTRIBUTE_READONLY)) return true;
    const DWORD cleared = a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    return SetFileAttributesW(w.c_str(), cleared ? cleared : FILE_ATTRIBUTE_NORMAL) != FALSE;
}

bool DeleteFileIfExists(const std::string& path) {
    if (path.empty()) return false;
    if (DeleteFileW(ToWide(path).c_str())) return true;
    return IsAbsentError(GetLastError());
}

Result<std::string> MakeTempFile(const std::string& dir, std::string_view prefix) {
    std::string folder = dir.empty() ? TempFolder() : dir;
    if (!IsSeparator(folder.back())) folder += '\\';
    // GetTempFileName would limit the prefix to three characters and the
    // path to MAX_PATH; a process id plus a counter is unique enough, and
    // CREATE_NEW settles any collision.
    static std::atomic<unsigned> counter{GetTickCount()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "%lx-%x.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                      counter.fetch_add(1));
        const std::string candidate = folder + std::string(prefix) + name;
        UniqueHandle file(CreateFileW(ToWide(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) return Result<std::string>::Ok(candidate);
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
            SetLastError(e);
            return Result<std::string>::Fail(LastErrorText("Cannot create a temporary file in " + folder));
        }
    }
    return Result<std::string>::Fail("Cannot create a temporary file in " + folder + ": every name is taken");
}

std::string TempFolder() {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    std::string out = (n > 0 && n <= MAX_PATH + 1) ? FromWide(std::wstring_view(buffer, n)) : std::string(".\\");
    if (out.empty() || !IsSeparator(out.back())) out += '\\';
    return out;
}

}  // namespace kv
