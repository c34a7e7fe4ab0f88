#pragma once
// The update document (update.json) read into plain records, and the
// decisions the update checker takes over them: which file of an item a check
// asks for, whether a local file needs the published one, where the
// documents are asked for. Windows-free; fuzzed.
//
// The document is written by hand and by scripts, so its values are read
// leniently: a boolean may come as true/false, as text ("false", "0", "no")
// or as a number; a number may come as text. A value of the wrong kind reads
// as absent, never as an error of the whole document.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace kv {

// One file of an item: a type-1 item itself, or one entry of a type-2 item's "file".
struct UpdateFileEntry {
    std::string name;         // type 1: relative to the program folder; type 2: relative to the item's dir
    std::string hash;         // published fingerprint, "" when none
    std::int64_t size = -1;   // bytes; -1 when not given
    std::string ver;          // file version, "" when none
    bool remove = false;      // "delete": the local file goes instead of being checked
};

enum class UpdateItemType : std::uint8_t {
    Unknown = 0,
    SingleFile = 1,  // one file beside the program
    FileSet = 2,     // a set of files in a folder, shipped as one 7z archive
};

struct UpdateFileItem {
    UpdateItemType type = UpdateItemType::Unknown;
    std::uint8_t tags = 0;    // bit n = tag digit n; 0: never examined
    std::string name;
    std::string dir;          // type 2
    std::vector<UpdateFileEntry> files;  // type 1: the one entry made from the item itself
    std::string hash;         // type 1: the file's; type 2: the archive's, when given
    std::int64_t size = -1;   // of what url delivers, when given
    std::string url;          // as written (relative or absolute); "" none
    std::int64_t time = 0;    // FILETIME ticks for the installed file; 0 none
    std::string history;
};

struct UpdateBranchEntry {
    std::string name, info, type, history;
    std::uint16_t ud_size_mb = 0, efi_size_mb = 0;
    std::vector<UpdateFileItem> files;
};

struct ProgramUpdateInfo {
    std::string name, time, ver, url, history;
    std::string file_hash;    // "filehash": fingerprint of what url delivers
    std::string hash;         // fingerprint of the current program file
    bool silent = false;
    std::int64_t file_time = 0;  // FILETIME ticks; 0 none
};

struct UpdateDocument {
    bool enable = true;
    std::optional<int> default_mode;
    std::string os;           // as written
    bool enabled_os = false;
    std::string soft;         // as written
    std::optional<ProgramUpdateInfo> update;
    bool has_basic = false;
    std::vector<UpdateFileItem> basic;
    bool has_branch = false;
    std::vector<UpdateBranchEntry> branches;
};

// Fails when the text is not a JSON object.
Result<UpdateDocument> ParseUpdateDocument(std::string_view text);

// "time" and "filetime" as FILETIME ticks (100 ns since 1601, UTC). Two
// encodings are in use and are told apart by size: below 2,000,000 the
// number counts days (with a fraction) since 1899-12-30, the date-time number
// of the tools the document format came from (2,000,000 days is the year
// 7375); from there on it counts seconds since 1970 (2,000,000 s is
// 1970-01-24, a date no published file carries). 0, negative and
// non-finite values mean "not given".
std::int64_t DocumentTimeToFileTime(double value);

// The tag digits of "tags" as a mask; digits 8 and 9 and other characters are ignored.
std::uint8_t TagMask(std::string_view digits);

// The last resort of ResolveUrl: `base` up to and including its last "/",
// followed by `relative` after its last "/".
std::string ResolveUrlFallback(std::string_view base, std::string_view relative);

// The hash-list facts of a local file as a check sees them.
struct LocalFileFacts {
    bool exists = false;
    bool passes_hash_list = false;  // VerifyFile: listed and undamaged
    std::string fingerprint;        // "" when it does not exist
    std::int64_t size = -1;
    std::string version;            // file version, "" when none
};

// Check levels: 0 before ordinary tasks, 1 the update check, 2 downloading everything.
enum class CheckLevel : std::uint8_t {
    Damaged = 0,    // only files that fail their hash-list check
    Outdated = 1,   // only intact files that differ from what is published
    Everything = 2, // both
};
CheckLevel CheckLevelFromByte(std::uint8_t level);

// Whether a local file needs the published one at this level.
bool FileNeeded(CheckLevel level, const UpdateFileEntry& published, const LocalFileFacts& local);

// The documents a fetch asks for, in order: the primary server with the
// channel's path, the primary server's plain path, the fallback server's
// plain path. Without a channel the primary's plain path is asked twice.
struct DocumentAttempt {
    std::string url;
    bool primary = false;
};
std::vector<DocumentAttempt> DocumentAttempts(std::string_view primary_base, std::string_view fallback_base,
                                              std::string_view channel);

}  // namespace kv
