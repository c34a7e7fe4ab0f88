#pragma once
// The menu a boot loader file carries at its end, and the two edits local
// mode makes to it (a menu entry removed, a password set). Windows-free: it
// works on the file's bytes, so the edits are tested and fuzzed natively;
// GrubInstClass_win.cpp reads and writes the file.
//
// The embedded menu is the text from the last "timeout 0" of the file to its
// end, one byte per character (the loader reads it so), lines separated by
// "\n". A menu entry is a title line (trimmed and lower-cased, it starts with
// "title ") together with the lines after it up to the next title line;
// entries are numbered from 1.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

inline constexpr std::string_view kMenuMarker = "timeout 0";

// Where the embedded menu starts: the last "timeout 0" of the file; nothing
// when the file has none (then no edit may touch it).
std::optional<std::size_t> FindEmbeddedMenu(std::string_view file);

// The menu without every line of entry `entry`; lines before the first
// title, "timeout 0" among them, and the other entries stay as they are. An
// entry number that is not there leaves the menu as it was.
std::string RemoveMenuEntry(std::string_view menu, int entry);

// "password=<password>" as the menu's second line (right after
// "timeout 0"), and "\tpassword=<password>" right after the title line of
// entry `entry`. A line inserted next to lines ending in "\r\n" ends so too.
// Nothing for an empty password.
std::optional<std::string> SetMenuPassword(std::string_view menu, std::string_view password, int entry);

// The whole file after an edit of its embedded menu: the bytes in front of
// the menu, then the edited menu (the file shrinks or grows with it).
// Nothing when the file has no embedded menu or the edit gives nothing.
std::optional<std::string> FileWithoutMenuEntry(std::string_view file, int entry);
std::optional<std::string> FileWithMenuPassword(std::string_view file, std::string_view password, int entry);

// The first sectors of a disk hold this loader's code: both texts its code
// carries are there, compared without regard to ASCII case.
bool HoldsGrubBootCode(std::string_view sectors, std::string_view loader_name);

}  // namespace kv
