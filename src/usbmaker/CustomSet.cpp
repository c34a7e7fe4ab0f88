/*
 * Holds the fixed table of the per-user set and small text readers over MYSET and Config.ini. Each
 * function works only on its arguments and keeps no state.
 */
#include "usbmaker/CustomSet.h"

#include <algorithm>
#include <array>

#include "base/Text.h"
#include "base/Typed.h"

namespace kv {
namespace {

constexpr std::array<CustomSetRow, 7> kRows{{
    {"MYSET", "MYSET", false},
    {"Res.7z", "Res.7z", true},
    {"VODU\\VODU\\Desk.jpg", "Desk.tmp", true},
    {"Back.jpg", "Back.tmp", true},
    {"VODU\\VODU\\GRUB\\MENU.LST", "gfba", true},
    {"VODU\\VODU\\GRUB\\MENU.LST", "MENU.LST", false},
    {"VODU\\VODU\\GRUB\\MESSAGE", "MSG", true},
}};

// One DOS step is two seconds, and FILETIME ticks are 100 ns each, so a step is 2 x 10,000,000
// ticks.
constexpr std::uint64_t kTicksPerDosStep = 2 * 10'000'000ull;

}  // namespace

std::span<const CustomSetRow> CustomSetTable() { return kRows; }

std::vector<std::string> CustomSetItems() {
    std::vector<std::string> out;
    // The menu item appears twice in the table (once as "gfba", once as "MENU.LST"), so this check
    // yields six items from the seven rows.
    for (const CustomSetRow& row : kRows)
        if (std::none_of(out.begin(), out.end(), [&](const std::string& s) { return SameText(s, row.item); }))
            out.emplace_back(row.item);
    return out;
}

bool SameDosTime(std::uint64_t a_ticks, std::uint64_t b_ticks) {
    // Local time in FILETIME ticks starts on an even second (1601-01-01
    // 00:00:00) and every minute has 60 seconds, so whole two-second steps
    // from there are the DOS time's seconds field.
    return a_ticks / kTicksPerDosStep == b_ticks / kTicksPerDosStep;
}

bool ItemChosen(const IniDocument& myset, std::string_view name) {
    const auto value = myset.Get(kMySetSection, name);
    // A missing key counts as chosen, and the true passed to ParseBool gives the same answer for a
    // value that is no boolean.
    if (!value) return true;
    return ParseBool(*value, true);
}

std::vector<std::string> MenuItemNames(const IniDocument& config) { return config.Sections(); }

std::vector<std::string> MenuItemImages(const IniDocument& config, std::string_view name) {
    std::vector<std::string> out;
    const auto value = config.Get(name, "img");
    if (!value) return out;
    for (const std::string& part : Split(Trim(*value), ',')) {
        std::string image = Trim(part);
        if (!image.empty()) out.push_back(std::move(image));
    }
    return out;
}

}  // namespace kv
