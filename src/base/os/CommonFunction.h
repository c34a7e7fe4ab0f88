#pragma once
// Small shared helpers for versions, sizes, names and the compressed file
// container (Windows-free; the Windows side is in SystemUtil.h / Process.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace kv {

// Compares dotted versions numerically, part by part, over the parts both
// have ("1.2" equals "1.2.3"). Blanks are ignored, a non-numeric part counts
// as 0. 0 = equal, 1 = a newer, 2 = b newer, 255 = one of them has no parts.
int CompareVersions(std::string_view a, std::string_view b);

// "1,023 bytes", "1.0 KB", "512.5 MB", "1.0 GB"; empty for a negative size.
// The separators are the system's (passed in so this stays Windows-free).
std::string FormatByteSize(std::int64_t size, std::string_view thousands_sep = ",",
                           std::string_view decimal_sep = ".");

// Keeps the drive root ("C:\") and replaces, in every name below it, each
// \ / : * ? " < > | and every character outside printable ASCII by "_".
std::string SanitizePathNames(std::string_view path);

// How many times the last component must be removed before the parent is the
// drive root: "C:\a.txt" is 1, "C:\x\a.txt" is 2, "C:\" is 0.
int PathDepth(std::string_view path);

// 1-based position of the last occurrence of `sub` in `text`, 0 if none.
std::size_t LastPos(std::string_view sub, std::string_view text);

// "a\0b\0\0" -> {"a", "b"}: NUL-separated strings ended by an empty one (or the buffer's end).
std::vector<std::string> MultiSzToList(std::string_view buffer);

// The compressed file container: one zlib stream (best compression) whose
// content is a 4-byte little-endian signed length N followed by N bytes.
std::string PackCompressed(std::string_view payload);
Result<std::string> UnpackCompressed(std::string_view file_bytes);

}  // namespace kv
