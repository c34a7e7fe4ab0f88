#pragma once
// TSevenZipClass: the program's component archives (Boot.7z, Other.7z,
// UD.7z, Ver.7z in FileDir) checked against the hash list and extracted, and
// the Extract core that other features call with their own archives.
//
// Extraction runs on the calling thread; several threads may extract at once
// (each with its own TSevenZipClass or through the static Extract).
#include <functional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "engine/ToolWrapper.h"  // kFileVerifyError, the one text of a failed hash test
#include "shell/SevenZipSelect.h"

namespace kv {

class TAppConfig;

inline constexpr char kSevenZipLibraryName[] = "7za.dll";

// The image names of the selected entries of the custom boot menu, or a
// failure when its settings cannot be loaded.
using CustomImageSource = std::function<Result<std::vector<std::string>>()>;

class TSevenZipClass {
public:
    // `password` opens the component archives; it is never logged.
    TSevenZipClass(const TAppConfig& config, std::string password);

    // The extraction core. `names` empty: every item. Otherwise Include takes
    // the items whose path is one of the names, Exclude leaves out the items
    // whose path or bare file name is one of them (case ignored). A file that
    // is not a 7z archive fails with an empty text; a failure of the library
    // fails with its message. The library is config.BinDir + "7za.dll".
    static Status Extract(const TAppConfig& config, const std::string& archive, const std::string& destination,
                          SelectMode mode, const std::vector<std::string>& names, const std::string& password);
    // The same with the library given by its full path.
    static Status ExtractWith(const std::string& library_file, const std::string& archive,
                              const std::string& destination, SelectMode mode, const std::vector<std::string>& names,
                              const std::string& password);

    // Each checks its archive against the hash list first (failing with
    // kFileVerifyError) and leaves its answer's text in LastError.
    Status ExtractBoot();                                    // Boot.7z whole into TempDir
    Status ExtractOther();                                   // Other.7z whole into OtherDir
    Status ExtractUD(const std::vector<std::string>& names); // UD.7z into TempDir, all but `names`
    // The selected custom images of UD.7z into TempDir. Without a source (the
    // custom boot menu is not there) nothing is selected.
    Status ExtractCustomImages(const CustomImageSource& source);
    Status ExtractCustomFiles(const std::string& folder);   // the custom-files items of UD.7z into `folder`
    // Whether the custom boot-menu files in AppDataDir match UD.7z; fails
    // when UD.7z cannot be checked or opened.
    Result<bool> CustomFilesCurrent();
    Status ExtractVer();                                     // Ver.7z whole into TempDir

    // The text of the last call's answer ("" after a success).
    const std::string& LastError() const { return last_error_; }

private:
    std::string ArchivePath(const char* name) const;
    Status Verified(const std::string& archive);
    Status VerifiedExtract(const char* name, const std::string& destination, SelectMode mode,
                           const std::vector<std::string>& names);
    template <class R>
    R Remember(R answer) {
        last_error_ = answer.error;
        return answer;
    }

    const TAppConfig& config_;
    std::string password_;
    std::string last_error_;
};

}  // namespace kv
