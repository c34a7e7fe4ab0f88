#pragma once
// Windows path helpers over UTF-8 text (Windows-free). Folder paths kept by
// the program end with "\"; both "\" and "/" count as separators on input.
#include <string>
#include <string_view>

namespace kv {

bool IsPathSeparator(char c);
std::string IncludeTrailingBackslash(std::string_view path);
std::string ExcludeTrailingBackslash(std::string_view path);  // keeps "C:\" as "C:\" -> "C:"
// "C:" for "C:\x\y", "\\server\share" for "\\server\share\x"; empty otherwise.
std::string ExtractFileDrive(std::string_view path);
// Folder part including the trailing "\" ("" when there is none).
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);
std::string ExtractFileExt(std::string_view path);  // ".exe", or "" (a dot in a folder name is no extension)
std::string ChangeFileExt(std::string_view path, std::string_view ext);
// Case-insensitive path equality; "\" and "/" are the same, a trailing "\" on a folder is ignored.
bool SamePath(std::string_view a, std::string_view b);
// Is `path` equal to `folder` or inside it (case-insensitive, separators normalised)?
bool PathIsWithin(std::string_view path, std::string_view folder);
// Number of "\" separators (after normalising "/").
std::size_t CountSeparators(std::string_view path);
// True for "C:\" / "C:" / "\\server\share\" style roots.
bool IsDriveRoot(std::string_view path);
// Fully qualified: "C:\..." or "\\server\share...". Relative and drive-relative ("C:x") paths are not.
bool IsAbsolutePath(std::string_view path);

}  // namespace kv
