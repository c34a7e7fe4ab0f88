#pragma once
// What the hidden-area tool (fbinst.exe) prints, read without Windows: its
// "error:" texts, the name:value lines of its info listing, the sizes of the
// area (in 512-byte sectors) and the file lines that follow "files:", and
// the few judgements the wrapper makes over an output. Windows-free, so the
// readers are fuzzed natively; none of them trusts the tool's text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Typed.h"

namespace kv::fbinst {

inline constexpr std::int64_t kSectorSize = 512;
inline constexpr char kNotInitialized[] = "fb mbr not initialized";
inline constexpr char kCorrupted[] = "fb mbr corrupted";
inline constexpr char kLockError[] = "Fbinst: error: can't lock disk";

// The text after the first "error:" (any case) up to the end of its line,
// trimmed; nothing when the output holds no "error:".
std::optional<std::string> ErrorText(std::string_view output);

// The output's lines as name:value pairs: split at the first ":", both
// sides trimmed; a line without ":" is skipped. In output order.
using NameValues = std::vector<std::pair<std::string, std::string>>;
NameValues ReadNameValues(std::string_view output);
// The value of the first line with that name (any case).
std::optional<std::string> ValueOf(const NameValues& lines, std::string_view name);

// An area is there when the listing names both its primary and its extended
// data size; only then is an info listing an answer.
bool HasArea(const NameValues& lines);

struct AreaSize {
    std::int64_t primary_sectors = 0;   // 0 when the value is not a number
    std::int64_t extended_sectors = 0;
    // (primary + extended) x 512. Kept in 64 bits like every size of the
    // disk side, though the areas the program makes stay below 4 GiB.
    std::int64_t Bytes() const { return (primary_sectors + extended_sectors) * kSectorSize; }
};
// The two sizes of a listing that HasArea accepts. A value that is not a
// plain non-negative decimal number, or one too large to be a sector count
// of any disk, counts as 0.
AreaSize ReadAreaSize(const NameValues& lines);

struct AreaFile {
    std::string name;                   // "/" separated, as the area keeps it
    std::int64_t size = 0;              // bytes; 0 when the field is not a number
    DateTime time;                      // all zero when unreadable
};

// A listing line cut at single blanks (two blanks make an empty field
// between them), where a field opening with a double quote runs to its
// closing quote, blanks and all ("" inside stands for one quote). The quotes
// stay on the field.
std::vector<std::string> SplitFileLine(std::string_view line);

// The files of an info listing: every line after the one named "files" that,
// trimmed and cut by SplitFileLine, has exactly nine fields (4: the quoted
// name, 6: the size, 7 and 8: "[yyyy-mm-dd" "hh:nn:ss]", each with one
// character of decoration to drop). Other lines are not files.
std::vector<AreaFile> ReadFiles(std::string_view output);

// The field with its outer double quotes taken off ("" inside becomes ");
// a field without them as it is.
std::string Unquote(std::string_view field);

// A name inside the area: the area separates folders with "/".
std::string AreaName(std::string_view name);

// The one success rule of most commands: nothing printed.
bool Silent(std::string_view output);
// The adding command prints progress dots and nothing else when it works.
bool OnlyProgress(std::string_view output);
// The output is the tool's lock refusal, and nothing else.
bool IsLockError(std::string_view output);

}  // namespace kv::fbinst
