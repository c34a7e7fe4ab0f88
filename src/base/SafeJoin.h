#pragma once
// Every path that comes from outside (server data, lists, archive items) is
// joined to a folder of ours only through SafeJoin, and every address from
// outside is checked with IsAllowedUrl (Windows-free).
#include <string>
#include <string_view>

#include "base/Result.h"

namespace kv {

// Joins `relative` ("/" or "\" separated) below `base`. Refused: empty names,
// absolute, drive ("C:x"), UNC and device paths ("\\?\", "\\.\"), ".."
// components, ":" anywhere (alternate data streams), characters Windows does
// not allow in names, components ending in a dot or blank (Windows would
// strip them and alias another file), and reserved device names (CON, NUL,
// COM1, LPT1, ... with or without extension). "." and empty components are
// skipped. The result is base + "\" + the cleaned relative path.
Result<std::string> SafeJoin(std::string_view base, std::string_view relative);

// Checks one path component by the rules above (no separators allowed).
Status CheckPathComponent(std::string_view name);

// Only http:// and https:// addresses with a host are accepted.
bool IsAllowedUrl(std::string_view url);

}  // namespace kv
