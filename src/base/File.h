#pragma once
// File helpers (Windows implementation in File_win.cpp). Paths are UTF-8.
#include <string>
#include <string_view>

#include "base/Result.h"

namespace kv {

Result<std::string> ReadFileBytes(const std::string& path);

// Writes a file so that a crash never leaves it half-written: the bytes go to
// a temporary file in the same folder, are flushed, and the temporary file
// then replaces the target in one move. A read-only target is made writable
// first. The folder must exist.
Status WriteFileAtomic(const std::string& path, std::string_view bytes);

bool FileExists(const std::string& path);       // a file, not a folder
bool DirectoryExists(const std::string& path);
// Creates the folder and all missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
// Clears the read-only attribute of an existing file; true if it is writable now or absent.
bool ClearReadOnly(const std::string& path);
// True when the file is gone afterwards (also when it never existed). A
// read-only file is not deleted: clear the attribute first on purpose.
bool DeleteFileIfExists(const std::string& path);
// A fresh empty file in `dir` (or the user's temp folder when empty); returns its path.
Result<std::string> MakeTempFile(const std::string& dir, std::string_view prefix);
// The user's temporary folder, with a trailing backslash.
std::string TempFolder();
// The folder part of a path ('\' or '/' separated) without the trailing
// separator, except that a root keeps it: "C:\x.ini" gives "C:\", "D:\a\x.ini"
// gives "D:\a". Empty for a bare file name.
std::string ParentFolder(std::string_view path);

}  // namespace kv
