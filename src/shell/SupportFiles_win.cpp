/*
 * Restores the program's support files from data embedded in its own executable. ResourceBytes
 * finds a raw-data resource by name and returns a view of its bytes in the loaded module.
 * BuiltInSupportFiles gathers the two resources with the name list made at build time, and
 * RestoreBuiltInSupportFiles adds the archive password and a 7-Zip extractor before calling
 * RestoreSupportFiles. That function writes 7za.dll first, then copies the XLDL archive to a
 * temporary file and extracts only the files that failed verification, so the extractor can load
 * the library just written.
 */
#include "shell/SupportFiles.h"

#include <windows.h>

#include "base/File.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Win.h"
#include "shell/AppConfig.h"
#include "shell/ServiceSettings.h"
#include "shell/SevenZipClass.h"

namespace kv {
namespace {

// Returns an empty view when the resource is missing or cannot be locked. The view points into the
// module's loaded image, so it lasts while the module is loaded and must not be written to.
std::string_view ResourceBytes(const wchar_t* name) {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC res = FindResourceW(self, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!res) return {};
    HGLOBAL loaded = LoadResource(self, res);
    const DWORD size = SizeofResource(self, res);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return {};
    return {static_cast<const char*>(data), size};
}

}  // namespace

// Built once, on the first call, from pairs generated at build time; a function-local static is
// initialised only once even with concurrent first calls.
const std::vector<std::pair<std::string, std::string>>& BuiltInHashEntries() {
    static const std::vector<std::pair<std::string, std::string>> entries = {
#include "BuiltInHashes.inc"
    };
    return entries;
}

SupportFilesSource BuiltInSupportFiles() {
    SupportFilesSource s;
    // Either view is empty when its resource is absent, and WriteResourceFile then refuses it.
    s.sevenza = ResourceBytes(L"7ZA");
    s.xldl_archive = ResourceBytes(L"XLDL");
    s.xldl_names = {
#include "XldlNames.inc"
    };
    return s;
}

// An empty view fails before anything is touched, so a missing resource never leaves a zero-length
// file. The existence check afterwards catches a write that reported success but left no file.
Status WriteResourceFile(const std::string& file, std::string_view bytes) {
    if (bytes.empty()) return Status::Fail("no resource data for " + file);
    if (Status s = WriteFileAtomic(file, bytes); !s) return s;
    if (!FileExists(file)) return Status::Fail("not written: " + file);
    return Status::Ok();
}

Status RestoreSupportFiles(TAppConfig& config, const SupportFilesSource& source, const ExtractNamesFn& extract) {
    if (!ForceDirectories(config.BinDir)) return Status::Fail("cannot create " + config.BinDir);
    // BinDir is joined with no separator added, so it must already end in one.
    const std::string sevenza = config.BinDir + "7za.dll";
    // 7za.dll comes before the XLDL files because the extractor loads it from BinDir. A failure
    // here ends the whole restore.
    if (!config.VerifyFile(sevenza)) {
        LogInfo("restoring " + sevenza);
        if (Status s = WriteResourceFile(sevenza, source.sevenza); !s) return s;
    }
    std::vector<std::string> missing;
    // Only names that fail VerifyFile are collected. When all of them pass, no temporary file is
    // made and the archive is never read.
    for (const std::string& name : source.xldl_names)
        if (!config.VerifyFile(config.BinDir + name)) missing.push_back(name);
    if (missing.empty()) return Status::Ok();

    auto temp = MakeTempFile(config.TempDir, "xl");
    if (!temp) return Status::Fail("no temporary file: " + temp.error);
    // The archive goes to a temporary file because the extractor takes a path, not bytes.
    Status result = WriteResourceFile(*temp, source.xldl_archive);
    if (result) {
        for (const auto& n : missing) LogInfo("restoring " + config.BinDir + n);
        // With no extractor set, the result is a failure with an empty reason after the prefix.
        const Status extracted = extract ? extract(*temp, config.BinDir, missing, source.password)
                                         : Status::Fail("");
        if (!extracted) result = Status::Fail("support files not extracted: " + extracted.error);
    }
    // Runs on success and on failure alike, so the temporary copy is removed before the status is
    // returned.
    DeleteFileIfExists(*temp);
    return result;
}

ExtractNamesFn ExtractNamesWith(const TAppConfig& config) {
    // Captures config by reference, so the returned function must not outlive the TAppConfig it
    // was made from.
    return [&config](const std::string& archive, const std::string& destination, const std::vector<std::string>& names,
                     const std::string& password) {
        return TSevenZipClass::Extract(config, archive, destination, SelectMode::Include, names, password);
    };
}

Status RestoreBuiltInSupportFiles(TAppConfig& config) {
    SupportFilesSource source = BuiltInSupportFiles();
    source.password = ComponentArchivePassword(config);
    return RestoreSupportFiles(config, source, ExtractNamesWith(config));
}

}  // namespace kv
