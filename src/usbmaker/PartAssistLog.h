#pragma once
// What the partition assistant leaves behind and how the program reads it.
// After each command the tool writes one log file of "name:value" lines into
// the "log" folder beside it; its exit code alone does not tell whether the
// partition it was asked for exists, so the creating, deleting, formatting
// and resizing commands are judged by a line of that log, and the listing
// command's log tells which partitions carry the tool's mark. Also the plan
// of a copy command (which source and destination reach the tool).
// Windows-free: the wrapper hands in the text and the file facts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct PaLogLine {
    std::string name;
    std::string value;
};

// The lines of a log as the checks read them: the whole text trimmed, split
// into lines (CR, LF or CRLF), each cut at its first ':' into name and value,
// both trimmed. A line without ':' has an empty name and value, so it never
// answers a name.
std::vector<PaLogLine> ParsePaLog(std::string_view text);

struct PaLogVerdict {
    bool ok = false;
    // On failure: the value of the log's last line (may be empty).
    std::string detail;
};

// The log says `expected` for `name` (the first line of that name, compared
// without regard to case): its value equals the expected text, or the
// upper-cased value contains the upper-cased expected text.
PaLogVerdict CheckPaLog(std::string_view text, std::string_view name, std::string_view expected);

// The listing's answer for partition `index` (start order) of `disk`: the
// partition lines are those whose name is six characters long, begins with
// the disk number's text and whose value does not say "Unallocated"; the
// index-th of them (from 0) carries the mark when its name ends with "*".
// Only the first character of a name is compared with the number's text, so
// a disk number of two digits never matches. No such line: false.
bool PaIsMarkedIn(std::string_view listing, int disk, int index);

// One log file as found in the log folder.
struct PaLogFile {
    std::string path;
    std::uint64_t write_time = 0;  // any monotonic file time
};

// The log of the command just run: the newest one, and of equally new ones
// the one listed last. Nothing for an empty list.
std::optional<std::size_t> NewestPaLog(const std::vector<PaLogFile>& files);

// What a path is right now, for PlanPaCopy.
enum class PathKind { None, File, Folder };

struct PaCopyPlan {
    bool found = false;        // the source exists as a file or a folder
    bool source_is_file = false;
    std::string source;        // as the tool gets it
    std::string destination;   // "" = the partition's root
};

// The copy command's source and destination. The source is trimmed; while it
// is neither a file nor a folder its last component is dropped (so "X\*"
// copies the folder X), but never down to a drive root or to nothing: a copy
// of a whole drive is never what was asked for. The destination loses its
// trailing separator; for a file source a destination with an extension
// names the file itself and is reduced to its folder.
PaCopyPlan PlanPaCopy(std::string_view source, std::string_view destination,
                      const std::function<PathKind(const std::string&)>& kind_of);

}  // namespace kv
