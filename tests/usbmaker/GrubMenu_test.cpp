// The menu a boot loader file carries at its end: where it starts, an entry
// taken out, a password set, and the boot code recognised in a disk's first
// sectors.
#include <gtest/gtest.h>

#include <string>

#include "usbmaker/GrubMenu.h"

namespace kv {
namespace {

// A loader file: code bytes (which hold the words too, with other bytes
// behind them), then the menu.
const std::string kCode = std::string("\xEB\x3E\x00code timeout 0x\x01\x02", 17) + std::string(40, '\0');
// The menu opens with the marker line. It holds three entries, with two, one and one lines after
// their titles. kCode also contains "timeout 0" inside its code bytes, so the search must take the
// last occurrence.
const std::string kMenu =
    "timeout 0\n"
    "default 0\n"
    "title Kelvarin PE\n"
    "find --set-root /KVPE/PE.IMG\n"
    "map /KVPE/PE.IMG (fd0)\n"
    "title Windows\n"
    "chainloader +1\n"
    "title Reboot\n"
    "reboot\n";

// The result is the index of the first byte of the last "timeout 0". For example, "abc timeout 0"
// gives 4. A bare "timeout", "timeout 1" or an empty file gives no position.
TEST(GrubMenu, TheMenuStartsAtTheLastMarker) {
    struct Case {
        const char* what;
        std::string file;
        std::optional<std::size_t> at;
    } cases[] = {
        {"code, then the menu", kCode + kMenu, kCode.size()},
        {"the file is only the menu", kMenu, 0},
        {"the marker is the last bytes", "abc timeout 0", 4},
        {"no marker", "\xEB\x3E code\0default 0\ntitle x\n", std::nullopt},
        {"a marker cut short at the end", "timeout", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(FindEmbeddedMenu(c.file), c.at) << c.what;
}

// An entry runs from its title line to the next title line or the end of the menu. Entries count
// from 1. Entry 0, or a number past the last entry, returns the menu unchanged. Lines before the
// first title always stay.
TEST(GrubMenu, RemovingAnEntryTakesExactlyItsLines) {
    struct Case {
        const char* what;
        std::string menu;
        int entry;
        std::string expected;
    } cases[] = {
        {"the first of three: what precedes the titles stays", kMenu, 1,
         "timeout 0\ndefault 0\ntitle Windows\nchainloader +1\ntitle Reboot\nreboot\n"},
        {"the middle one", kMenu, 2,
         "timeout 0\ndefault 0\ntitle Kelvarin PE\nfind --set-root /KVPE/PE.IMG\nmap /KVPE/PE.IMG (fd0)\n"
         "title Reboot\nreboot\n"},
        {"the last one: the file's last line break goes with it", kMenu, 3,
         "timeout 0\ndefault 0\ntitle Kelvarin PE\nfind --set-root /KVPE/PE.IMG\nmap /KVPE/PE.IMG (fd0)\n"
         "title Windows\nchainloader +1"},
        {"an entry that is not there", kMenu, 4, kMenu},
        {"entry 0", kMenu, 0, kMenu},
        {"title lines told by their trimmed, lower-cased start", "timeout 0\r\n  TITLE a\r\nx\r\nTitle b\r\ny\r\n", 1,
         "timeout 0\r\nTitle b\r\ny\r\n"},
        {"\"title\" without a blank behind it is no title line", "timeout 0\ntitle a\ntitles\ntitle b\n", 1,
         "timeout 0\ntitle b\n"},
    };
    // In the "titles" case, that line belongs to entry a and goes with it.
    for (const Case& c : cases) EXPECT_EQ(RemoveMenuEntry(c.menu, c.entry), c.expected) << c.what;
}

// "password=" plus the text goes on a line right after the marker line. A tab-indented copy goes
// right after the chosen entry's title. The line ending follows the menu's own, CRLF or LF. A
// missing entry gets only the first line, and an empty password gives nullopt.
TEST(GrubMenu, APasswordGoesAfterTheMarkerAndAfterTheEntrysTitle) {
    struct Case {
        const char* what;
        std::string menu;
        std::string password;
        int entry;
        std::optional<std::string> expected;
    } cases[] = {
        {"one letter on entry 1", "timeout 0\ntitle A\nboot\ntitle B\nboot\n", "x", 1,
         "timeout 0\npassword=x\ntitle A\n\tpassword=x\nboot\ntitle B\nboot\n"},
        {"entry 2, with lines before the titles", "timeout 0\ndefault 0\ntitle A\nboot\ntitle B\nboot\n", "s3cr", 2,
         "timeout 0\npassword=s3cr\ndefault 0\ntitle A\nboot\ntitle B\n\tpassword=s3cr\nboot\n"},
        {"a CRLF menu gets CRLF lines", "timeout 0\r\ntitle A\r\nboot\r\n", "pw", 1,
         "timeout 0\r\npassword=pw\r\ntitle A\r\n\tpassword=pw\r\nboot\r\n"},
        {"no such entry: only the menu's password", "timeout 0\ntitle A\n", "pw", 5,
         "timeout 0\npassword=pw\ntitle A\n"},
        {"an empty password changes nothing", "timeout 0\ntitle A\n", "", 1, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SetMenuPassword(c.menu, c.password, c.entry), c.expected) << c.what;
}

// The file edits keep the code bytes before the marker and apply the menu edit to everything from
// the marker on.
TEST(GrubMenu, TheFileKeepsItsCodeAndShrinksOrGrowsWithTheMenu) {
    const std::string file = kCode + kMenu;
    const auto removed = FileWithoutMenuEntry(file, 1);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->substr(0, kCode.size()), kCode);
    EXPECT_EQ(removed->substr(kCode.size()), RemoveMenuEntry(kMenu, 1));
    EXPECT_LT(removed->size(), file.size());

    const auto locked = FileWithMenuPassword(file, "k", 2);
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->substr(0, kCode.size()), kCode);
    // The file grows by the two inserted lines: 11 bytes for "password=k\n" plus 12 for
    // "\tpassword=k\n", 23 in all.
    EXPECT_EQ(locked->size(), file.size() + std::string("password=k\n\tpassword=k\n").size());

    // Without the marker neither edit gives a file to write.
    const std::string plain = std::string("\xEB\x3E timeout 1\0", 13) + "default 0\ntitle a\n";
    // This file holds "timeout 1", not the marker, so there is no menu to edit.
    EXPECT_FALSE(FileWithoutMenuEntry(plain, 1));
    EXPECT_FALSE(FileWithMenuPassword(plain, "k", 1));
    EXPECT_FALSE(FileWithMenuPassword(file, "", 1));
}

// Both texts must be present: the helper text, and "No " followed by the loader's name, matched in
// any case. They sit behind 600 zero bytes, so text past the first sector still counts.
TEST(GrubMenu, BootCodeIsRecognisedByBothTextsOfItsLoader) {
    const std::string zeros(600, '\0');
    struct Case {
        const char* what;
        std::string sectors;
        bool expected;
    } cases[] = {
        {"both texts", zeros + "Missing MBR-helper." + '\0' + "No KVLDR" + '\0', true},
        {"other case", zeros + "missing mbr-helper." + '\0' + "no kvldr" + '\0', true},
        {"the helper text only", zeros + "Missing MBR-helper." + '\0' + "No GRLDR" + '\0', false},
        {"the loader text only", zeros + "No KVLDR", false},
        {"nothing", zeros, false},
    };
    for (const Case& c : cases) EXPECT_EQ(HoldsGrubBootCode(c.sectors, "KVLDR"), c.expected) << c.what;
}

}  // namespace
}  // namespace kv
