#pragma once
// Support files carried inside the program: the 7-Zip library (resource
// "7ZA", written to BinDir as "7za.dll") and the files of the resource
// "XLDL" (a password-protected 7z archive). A file that fails its hash-list
// check is written again from these at start-up. Windows only.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Result.h"

namespace kv {

class TAppConfig;

struct SupportFilesSource {
    std::string_view sevenza;               // bytes of the 7-Zip library
    std::string_view xldl_archive;          // bytes of the XLDL archive ("" when none)
    std::vector<std::string> xldl_names;    // its files, relative to BinDir ("Download\x.dll")
    std::string password;                   // of the XLDL archive
};

// Extracts only `names` of `archive` into `destination`.
using ExtractNamesFn = std::function<Status(const std::string& archive, const std::string& destination,
                                            const std::vector<std::string>& names, const std::string& password)>;

// Writes "7za.dll" unless it verifies, then extracts every XLDL file that
// does not verify (through a temporary copy of the archive).
Status RestoreSupportFiles(TAppConfig& config, const SupportFilesSource& source, const ExtractNamesFn& extract);

// This program's own resources and the fingerprints of what they hold (made at build time).
SupportFilesSource BuiltInSupportFiles();
const std::vector<std::pair<std::string, std::string>>& BuiltInHashEntries();

// Extraction of named items through the 7-Zip library in config.BinDir.
ExtractNamesFn ExtractNamesWith(const TAppConfig& config);

// RestoreSupportFiles with this program's resources, the component archive
// password and the 7-Zip library.
Status RestoreBuiltInSupportFiles(TAppConfig& config);

// Writes a resource's bytes to a file: fails when an existing file cannot be
// replaced or the file is not there afterwards.
Status WriteResourceFile(const std::string& file, std::string_view bytes);

}  // namespace kv
