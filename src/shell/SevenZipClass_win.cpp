/*
 * Windows side of TSevenZipClass. ExtractWith checks a file's 7z signature, opens it through the
 * sevenzip layer, picks item indices with SelectItems, then extracts them. Extract fixes the
 * library to BinDir plus 7za.dll. The instance methods build a component archive's FileDir path,
 * check it against the hash list through config.VerifyFile, then call Extract with the stored
 * password. Remember records each outcome's error text in last_error_. CustomFilesCurrent opens
 * UD.7z without extracting and compares its custom-file items with the copies in AppDataDir.
 */
#include "shell/SevenZipClass.h"

#include <windows.h>

#include "base/Handle.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "shell/AppConfig.h"
#include "shell/SevenZip.h"

namespace kv {
namespace {

// The first bytes of a file, or "" when it cannot be read.
std::string FileHead(const std::string& file, DWORD count) {
    // The file is opened with read and write sharing, so a file another process holds open can
    // still be read.
    UniqueHandle h(CreateFileW(ToWide(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    if (!h) return {};
    std::string head(count, '\0');
    DWORD read = 0;
    if (!ReadFile(h.Get(), head.data(), count, &read, nullptr)) return {};
    // A short file yields fewer bytes; head is cut to what was actually read.
    head.resize(read);
    return head;
}

// Reads only as many bytes as k7zSignature holds; an unreadable file gives an empty string.
bool Is7zFile(const std::string& file) { return Has7zSignature(FileHead(file, sizeof k7zSignature)); }

FileFacts FactsOf(const std::string& file) {
    FileFacts facts;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(ToWide(file).c_str(), GetFileExInfoStandard, &data)) return facts;
    // A folder counts as missing: facts keeps exists false.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return facts;
    facts.exists = true;
    // The two 32-bit halves are joined: high 1 and low 5 give 4294967301.
    facts.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    facts.mtime = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                  data.ftLastWriteTime.dwLowDateTime;
    return facts;
}

}  // namespace

TSevenZipClass::TSevenZipClass(const TAppConfig& config, std::string password)
    : config_(config), password_(std::move(password)) {}

Status TSevenZipClass::ExtractWith(const std::string& library_file, const std::string& archive,
                                   const std::string& destination, SelectMode mode,
                                   const std::vector<std::string>& names, const std::string& password) {
    // Anything else is not ours to hand to the library, and not worth a message.
    if (!Is7zFile(archive)) {
        LogWarning("not a 7z archive: " + archive);
        return Status::Fail("");
    }
    auto opened = sevenzip::Archive::Open(library_file, archive, password);
    if (!opened) {
        LogError("7z open " + archive + ": " + opened.error);
        return Status::Fail(opened.error);
    }
    std::vector<std::string> paths;
    paths.reserve(opened->Items().size());
    for (const auto& item : opened->Items()) paths.push_back(item.path);
    // The chosen values are positions in Items(), which is the form Archive::Extract expects.
    const std::vector<std::uint32_t> chosen = SelectItems(paths, mode, names);
    if (Status s = opened->Extract(chosen, destination); !s) {
        LogError("7z extract " + archive + " to " + destination + ": " + s.error);
        return s;
    }
    return Status::Ok();
}

Status TSevenZipClass::Extract(const TAppConfig& config, const std::string& archive, const std::string& destination,
                               SelectMode mode, const std::vector<std::string>& names, const std::string& password) {
    return ExtractWith(config.BinDir + kSevenZipLibraryName, archive, destination, mode, names, password);
}

std::string TSevenZipClass::ArchivePath(const char* name) const { return config_.FileDir + name; }

Status TSevenZipClass::Verified(const std::string& archive) {
    if (!config_.VerifyFile(archive)) {
        LogError("component archive failed its check: " + archive);
        return Status::Fail(kFileVerifyError);
    }
    return Status::Ok();
}

Status TSevenZipClass::VerifiedExtract(const char* name, const std::string& destination, SelectMode mode,
                                       const std::vector<std::string>& names) {
    const std::string archive = ArchivePath(name);
    // A failed hash check returns before the archive is opened, and Remember records
    // kFileVerifyError as LastError.
    if (Status s = Verified(archive); !s) return Remember(s);
    return Remember(Extract(config_, archive, destination, mode, names, password_));
}

Status TSevenZipClass::ExtractBoot() { return VerifiedExtract("Boot.7z", config_.TempDir, SelectMode::Include, {}); }

Status TSevenZipClass::ExtractOther() {
    return VerifiedExtract("Other.7z", config_.OtherDir, SelectMode::Include, {});
}

Status TSevenZipClass::ExtractVer() { return VerifiedExtract("Ver.7z", config_.TempDir, SelectMode::Include, {}); }

Status TSevenZipClass::ExtractUD(const std::vector<std::string>& names) {
    return VerifiedExtract("UD.7z", config_.TempDir, SelectMode::Exclude, names);
}

Status TSevenZipClass::ExtractCustomFiles(const std::string& folder) {
    return VerifiedExtract("UD.7z", folder, SelectMode::Include, CustomFileItems());
}

Status TSevenZipClass::ExtractCustomImages(const CustomImageSource& source) {
    const std::string archive = ArchivePath("UD.7z");
    if (Status s = Verified(archive); !s) return Remember(s);
    std::vector<std::string> items;
    if (source) {
        auto images = source();
        if (!images) return Remember(Status::Fail(images.error));
        // Names for which CustomImageItem gives nothing are dropped without a message.
        for (const std::string& name : *images)
            if (auto item = CustomImageItem(name)) items.push_back(std::move(*item));
    }
    // An empty list would mean "everything" to the core.
    if (items.empty()) return Remember(Status::Ok());
    return Remember(Extract(config_, archive, config_.TempDir, SelectMode::Include, items, password_));
}

Result<bool> TSevenZipClass::CustomFilesCurrent() {
    const std::string archive = ArchivePath("UD.7z");
    if (Status s = Verified(archive); !s) return Remember(Result<bool>::Fail(s.error));
    // This runs after the hash test; a file that passes the hash but lacks the signature still
    // fails with kFileVerifyError.
    if (!Is7zFile(archive)) return Remember(Result<bool>::Fail(kFileVerifyError));
    auto opened = sevenzip::Archive::Open(config_.BinDir + kSevenZipLibraryName, archive, password_);
    if (!opened) {
        LogError("7z open " + archive + ": " + opened.error);
        return Remember(Result<bool>::Fail(opened.error));
    }
    // Rows with no matching archive item are not checked. The first stale file answers false, and
    // every item matching a row (case ignored) is compared.
    for (const CustomFileRow& row : CustomFileTable()) {
        for (const auto& item : opened->Items()) {
            if (!SameText(item.path, row.item)) continue;
            // A file missing from AppDataDir reaches CustomFileCurrent with exists false.
            if (!CustomFileCurrent(row, FactsOf(config_.AppDataDir + std::string(row.file)), {item.size, item.mtime}))
                return Remember(Result<bool>::Ok(false));
        }
    }
    return Remember(Result<bool>::Ok(true));
}

}  // namespace kv
