// The checker's web and file-system seams over WinINet and the Windows file API.
#include <windows.h>

#include <algorithm>

#include "base/File.h"
#include "base/Fingerprint.h"
#include "base/Handle.h"
#include "base/HttpClient.h"
#include "base/Path.h"
#include "base/Win.h"
#include "base/os/FileVersion.h"
#include "online/UpdateClass.h"
#include "online/UpdateClass_win.h"

namespace kv {
namespace {

// Forwards every call to one HttpClient, so Abort, ResetAbort and Aborted act on the same client
// that GetText uses.
class UpdateWeb final : public IUpdateWeb {
public:
    // Ten seconds for each step: the document is small, and a server that
    // does not answer must not hold a task's pre-check for long.
    UpdateWeb() : http_(HttpTimeouts{10000, 10000, 10000}) {}
    Status GetText(const std::string& url, std::string& body, int& status) override {
        return http_.GetText(url, body, status);
    }
    void Abort() override { http_.Abort(); }
    void ResetAbort() override { http_.ResetAbort(); }
    bool Aborted() const override { return http_.Aborted(); }
    Result<std::string> Combine(const std::string& base, const std::string& relative) override {
        return CombineUrl(base, relative);
    }

private:
    HttpClient http_;
};

class UpdateFiles final : public IUpdateFiles {
public:
    bool Exists(const std::string& path) override { return FileExists(path); }
    // Returns -1 when the attributes cannot be read, as for a missing file. Otherwise the two
    // 32-bit halves are joined, so high 1 and low 5 give 4294967301.
    std::int64_t Size(const std::string& path) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
        return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    std::string Fingerprint(const std::string& path) override { return FileFingerprint(path); }
    std::string Version(const std::string& path) override { return GetFileVersionText(path); }
    bool Delete(const std::string& path) override { return DeleteFileIfExists(path); }
    bool MakeFolder(const std::string& folder) override { return ForceDirectories(folder); }
    // Copies to a ".kvnew" file beside the target, then renames it over the target. The target
    // thus holds either the old or the whole new contents, never a partial copy.
    Status CopyReplace(const std::string& from, const std::string& to) override {
        const std::string temp = to + ".kvnew";
        if (!CopyFileW(ToWide(from).c_str(), ToWide(temp).c_str(), FALSE)) {
            return Status::Fail(LastErrorText("copy to " + temp));
        }
        if (!MoveFileExW(ToWide(temp).c_str(), ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            // The error text is taken before DeleteFileW runs, since that call can change the last
            // error. Removing the temporary file leaves nothing behind after a failed replace.
            const std::string error = LastErrorText("replacing " + to);
            DeleteFileW(ToWide(temp).c_str());
            return Status::Fail(error);
        }
        return Status::Ok();
    }
    // Unlike the rename in CopyReplace, MOVEFILE_COPY_ALLOWED lets the move cross volumes, where
    // Windows copies and then deletes the source.
    Status Move(const std::string& from, const std::string& to) override {
        if (!MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
            return Status::Fail(LastErrorText("moving " + from + " to " + to));
        }
        return Status::Ok();
    }
    // Opens with only FILE_WRITE_ATTRIBUTES and sets just the last-write time; the null creation
    // and access pointers leave those times unchanged. Fails when the file does not exist.
    bool SetWriteTime(const std::string& path, std::int64_t filetime) override {
        UniqueHandle file(CreateFileW(ToWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        if (!file) return false;
        FILETIME time;
        time.dwLowDateTime = static_cast<DWORD>(filetime & 0xFFFFFFFF);
        // The high half is shifted as unsigned, so no sign bits are carried into it.
        time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(filetime) >> 32);
        return SetFileTime(file.Get(), nullptr, nullptr, &time) != FALSE;
    }
    // Creates a temporary file, deletes it at once, and appends its name to give
    // "file.<tempname>". When MakeTempFile fails, the extension is "old".
    std::string AsideName(const std::string& file) override {
        Result<std::string> temp = MakeTempFile("", "kvo");
        std::string extension = "old";
        if (temp) {
            DeleteFileIfExists(*temp);
            extension = ExtractFileName(*temp);
        }
        return file + "." + extension;
    }
    // True only when six bytes can be read and they match the fixed signature. An unreadable or
    // shorter file counts as no archive.
    bool Is7zArchive(const std::string& path) override {
        UniqueHandle file(CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
        if (!file) return false;
        unsigned char head[6] = {};
        DWORD read = 0;
        static constexpr unsigned char kSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
        return ReadFile(file.Get(), head, sizeof head, &read, nullptr) && read == sizeof head &&
               std::equal(head, head + 6, kSignature);
    }
};

}  // namespace

std::unique_ptr<IUpdateWeb> MakeUpdateWeb() { return std::make_unique<UpdateWeb>(); }
std::unique_ptr<IUpdateFiles> MakeUpdateFiles() { return std::make_unique<UpdateFiles>(); }

}  // namespace kv
