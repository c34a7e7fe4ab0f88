// The per-user custom set's rules that need no files: the table it is made
// from, time stamps at DOS precision, the user's choices in MYSET and the
// menu items of Config.ini.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Ini.h"
#include "usbmaker/CustomSet.h"

namespace kv {
namespace {

// An identity codec, so the INI text parses byte for byte with no code page conversion.
const AnsiCodec kAscii{[](std::string_view s) { return std::string(s); },
                       [](std::string_view s) { return std::string(s); }};

IniDocument Ini(std::string_view text) { return IniDocument::Parse(text, kAscii); }

TEST(CustomSet, TheMenuFileIsTakenOnceForItsTwoCopies) {
    // The table has seven rows but only six distinct items: the menu file is the source of two
    // rows.
    EXPECT_EQ(CustomSetTable().size(), 7u);
    EXPECT_EQ(CustomSetItems(), (std::vector<std::string>{"MYSET", "Res.7z", "VODU\\VODU\\Desk.jpg", "Back.jpg",
                                                          "VODU\\VODU\\GRUB\\MENU.LST", "VODU\\VODU\\GRUB\\MESSAGE"}));
}

TEST(CustomSet, TimesCompareAtTwoSeconds) {
    // FILETIME ticks are 100 ns, so one second is 10,000,000 ticks.
    constexpr std::uint64_t s = 10'000'000;                   // ticks per second
    // Every case sits around an even second, so the two-second steps start at t. For example, t+3
    // and t+2s−1 both fall in [t, t+2s).
    constexpr std::uint64_t t = 13'350'000'000ull * s;        // an even second (2024)
    struct Case {
        const char* what;
        std::uint64_t a, b;
        bool same;
    } cases[] = {
        {"equal", t, t, true},
        {"the odd second of the same step", t, t + s, true},
        {"fractions inside the step", t + 3, t + 2 * s - 1, true},
        {"the next step", t, t + 2 * s, false},
        {"one tick before the step", t - 1, t, false},
        {"an hour apart (another time zone)", t, t + 3600 * s, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameDosTime(c.a, c.b), c.same) << c.what;
        // Each case is checked in both argument orders, so the comparison must be symmetric.
        EXPECT_EQ(SameDosTime(c.b, c.a), c.same) << c.what;
    }
}

TEST(CustomSet, AMissingOrUnreadableChoiceCountsAsChosen) {
    // "diskgenius" is off, so names are matched without regard to case. Only "0" and "False"
    // switch an item off, and Notepad counts as chosen because only [Kelvarin] is read.
    const IniDocument myset = Ini("[Kelvarin]\nDiskGenius=0\nGhost=1\nPartAssist=False\nTools=yes\n[Other]\nNotepad=0\n");
    struct Case {
        const char* name;
        bool chosen;
    } cases[] = {
        {"DiskGenius", false}, {"diskgenius", false}, {"Ghost", true}, {"PartAssist", false},
        {"Tools", true},       {"Notepad", true},     {"Missing", true},
    };
    for (const Case& c : cases) EXPECT_EQ(ItemChosen(myset, c.name), c.chosen) << c.name;
    EXPECT_TRUE(ItemChosen(Ini(""), "Ghost"));
}

TEST(CustomSet, MenuItemsAndTheirImages) {
    // Blanks around the image names are trimmed, and empty entries are dropped; a blank img value
    // gives no images at all.
    const IniDocument config = Ini(
        "[DiskGenius]\nimg=DG.IMG\n"
        "[Ghost]\nimg= GHOST.IMG , GDISK.IMG,,\n"
        "[NoImages]\n"
        "[Empty]\nimg=   \n");
    EXPECT_EQ(MenuItemNames(config), (std::vector<std::string>{"DiskGenius", "Ghost", "NoImages", "Empty"}));
    struct Case {
        const char* name;
        std::vector<std::string> images;
    } cases[] = {
        {"DiskGenius", {"DG.IMG"}},
        {"ghost", {"GHOST.IMG", "GDISK.IMG"}},
        {"NoImages", {}},
        {"Empty", {}},
        {"Unknown", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(MenuItemImages(config, c.name), c.images) << c.name;
    EXPECT_TRUE(MenuItemNames(Ini("")).empty());
}

}  // namespace
}  // namespace kv
