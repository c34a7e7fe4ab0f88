/*
 * Supplies the Windows side of the engine's seams: a file-system object whose calls forward to the
 * base helpers, and factories that join it with the real download library and clock into a
 * TXunleiClass. Folder removal walks the tree itself with the wide-character find calls, deleting
 * files and descending into subfolders before each folder is removed.
 */
#include "online/XunleiClass.h"

#include "base/File.h"
#include "base/Handle.h"
#include "base/Path.h"
#include "base/Win.h"

namespace kv {

namespace {

// Depth-first: every entry is deleted or emptied before its folder, so the closing
// RemoveDirectoryW can succeed; a failure is not reported and simply leaves that entry, and so its
// folders, in place.
void RemoveTreeW(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (find) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // A junction is removed as a link, never followed.
                if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                    RemoveDirectoryW(path.c_str());
                } else {
                    RemoveTreeW(path);
                }
            } else {
                // Clearing the attributes first lets DeleteFileW remove files marked read-only,
                // which it would otherwise refuse.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find.Get(), &found));
    }
    RemoveDirectoryW(folder.c_str());
}

class DownloadFiles final : public IDownloadFiles {
public:
    bool Exists(const std::string& path) override { return FileExists(path); }
    void Delete(const std::string& path) override { DeleteFileIfExists(path); }
    bool FolderExists(const std::string& folder) override { return DirectoryExists(folder); }
    bool MakeFolder(const std::string& folder) override { return ForceDirectories(folder); }
    void RemoveFolder(const std::string& folder) override {
        // An empty name or a drive root is refused, so the recursive delete is never run over a
        // whole drive.
        if (folder.empty() || IsDriveRoot(folder)) return;
        RemoveTreeW(ToWide(ExcludeTrailingBackslash(folder)));
    }
    std::string NewFileName(const std::string& folder) override {
        Result<std::string> file = MakeTempFile(folder, "kdl");
        // An empty string stands for failure when no file could be made in the folder.
        return file ? *file : std::string();
    }
    std::string NewTempFolderName() override {
        // A reserved temporary file name, turned into a folder name: unique
        // like the file, and nothing is created until a download needs it.
        Result<std::string> file = MakeTempFile("", "kdl");
        // Without a reserved name the same fixed folder under the temporary folder is returned on
        // every call.
        if (!file) return TempFolder() + "kdl-downloads\\";
        DeleteFileIfExists(*file);
        return IncludeTrailingBackslash(*file);
    }
};

}  // namespace

std::unique_ptr<IDownloadFiles> MakeDownloadFiles() {
    return std::make_unique<DownloadFiles>();
}

std::unique_ptr<TXunleiClass> MakeXunleiClass(const std::string& program_folder, int connections) {
    XunleiOptions options;
    options.program_folder = program_folder;
    options.connections = connections;
    return std::make_unique<TXunleiClass>(MakeXlLibrary(), MakeDownloadFiles(), MakeRealClock(), options);
}

}  // namespace kv
