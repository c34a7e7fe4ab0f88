#pragma once
// The user's custom boot menu as files: the per-user set kept in AppDataDir
// (made from items of "UD.7z"), the user's choices in "MYSET" and the optional
// menu items described by "Config.ini" of "Res.7z". Windows-free: the readers
// take text, so they are tested natively; CustomDiyClass_win.cpp finds the
// files.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Ini.h"

namespace kv {

// One file of the per-user set: the "UD.7z" item it is made from and its
// name in AppDataDir. Beyond existing, a row marked so must match the item's
// size and modification time, or the set is stale.
struct CustomSetRow {
    std::string_view item;
    std::string_view file;
    bool same_size_and_time;
};

// The seven rows, in the order the set is copied.
std::span<const CustomSetRow> CustomSetTable();
// The distinct archive items of the table, in table order.
std::vector<std::string> CustomSetItems();

// Two modification times (FILETIME ticks of local time) are the same at the
// precision of a DOS time stamp, two seconds, which is all an archive item or
// a FAT copy of it keeps.
bool SameDosTime(std::uint64_t a_ticks, std::uint64_t b_ticks);

// The section of "MYSET" that holds one boolean key per menu item name.
inline constexpr std::string_view kMySetSection = "Kelvarin";

// Whether the item is chosen by this "MYSET": its key in [Kelvarin], a
// missing key (or one that is no boolean) counting as chosen.
bool ItemChosen(const IniDocument& myset, std::string_view name);

// The optional menu items of "Config.ini": one section each, in file order.
std::vector<std::string> MenuItemNames(const IniDocument& config);
// The item's image files: its "img" value split at ",", each name trimmed,
// blank names left out.
std::vector<std::string> MenuItemImages(const IniDocument& config, std::string_view name);

}  // namespace kv
