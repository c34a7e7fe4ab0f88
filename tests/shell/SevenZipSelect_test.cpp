/*
 * Checks the pure selection rules of the 7z layer without loading any archive library: the
 * signature test on leading bytes, how include and exclude name lists pick item indexes, how
 * custom image names become item paths, and when a custom-file copy counts as current. Each test
 * is a table of cases run in one loop, with a label or size streamed into the failure message so a
 * failing row can be told apart.
 */
#include "shell/SevenZipSelect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

using namespace std::string_literals;

// Each head is checked as a whole: the cases show that a match needs all six bytes at offset zero,
// and that any bytes after them do not matter.
TEST(SevenZipSelect, SignatureIsTheSixLeadingBytes) {
    struct Case { std::string head; bool is7z; };
    const Case cases[] = {
        {"7z\xBC\xAF\x27\x1C"s, true},
        {"7z\xBC\xAF\x27\x1C\x00\x04 rest of header"s, true},
        {"7z\xBC\xAF\x27"s, false},                     // cut short
        {"7z\xBC\xAF\x27\x1D"s, false},                 // last byte differs
        {"7Z\xBC\xAF\x27\x1C"s, false},                 // no case folding of bytes
        {"PK\x03\x04\x14\x00"s, false},
        {"MZ\x90\x00\x03\x00 7z\xBC\xAF\x27\x1C"s, false},  // a signature further in is not the start
        {"", false},
    };
    // The size goes into the message instead of the text, because most heads hold bytes that do
    // not print.
    for (const auto& c : cases) EXPECT_EQ(Has7zSignature(c.head), c.is7z) << c.head.size() << " bytes";
}

TEST(SevenZipSelect, IncludeAndExcludeRules) {
    // The numbers in the comments are the indexes SelectItems returns; item 2 uses forward slashes
    // and item 4 is a folder, so the rules must treat both separators alike and match folder items
    // like files.
    const std::vector<std::string> items = {
        "MENU.LST",                     // 0
        "VODU\\VODU\\GRUB\\MENU.LST",   // 1
        "VODU/VODU/GRUB/MESSAGE",       // 2  stored with "/"
        "deep\\a\\menu.lst",            // 3
        "VODU\\VODU\\GRUB",             // 4  a folder item
        "readme.txt",                   // 5
        "中文目录\\说明文件.txt",        // 6
    };
    struct Case {
        const char* what;
        SelectMode mode;
        std::vector<std::string> names;
        // Expected indexes in ascending order, compared as a whole vector, so both order and count
        // must agree.
        std::vector<std::uint32_t> selected;
    };
    // Worked example: excluding "menu.lst" drops 0, 1 and 3 because a bare name matches the last
    // path part in any folder, while including "MENU.LST" keeps only 0 because include compares
    // whole paths. An empty name list selects everything in both modes.
    const Case cases[] = {
        {"no names: all, include", SelectMode::Include, {}, {0, 1, 2, 3, 4, 5, 6}},
        {"no names: all, exclude", SelectMode::Exclude, {}, {0, 1, 2, 3, 4, 5, 6}},
        {"include matches the whole path only", SelectMode::Include, {"MENU.LST"}, {0}},
        {"include ignores case and separator", SelectMode::Include, {"vodu/vodu/grub/menu.lst", "VODU\\VODU\\GRUB\\MESSAGE"}, {1, 2}},
        {"include of a folder takes the folder item only", SelectMode::Include, {"VODU\\VODU\\GRUB"}, {4}},
        {"include of a name nothing has", SelectMode::Include, {"absent"}, {}},
        {"include of CJK names", SelectMode::Include, {"中文目录/说明文件.txt"}, {6}},
        {"exclude by bare name leaves it out in every folder", SelectMode::Exclude, {"menu.lst"}, {2, 4, 5, 6}},
        {"exclude by full path leaves out that item only", SelectMode::Exclude, {"VODU\\VODU\\GRUB\\MENU.LST"}, {0, 2, 3, 4, 5, 6}},
        {"exclude by folder path does not reach its content", SelectMode::Exclude, {"VODU/VODU/GRUB"}, {0, 1, 2, 3, 5, 6}},
        {"exclude by bare name of a folder item", SelectMode::Exclude, {"GRUB"}, {0, 1, 2, 3, 5, 6}},
        {"exclude: a partial path is no match", SelectMode::Exclude, {"GRUB\\MENU.LST"}, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) EXPECT_EQ(SelectItems(items, c.mode, c.names), c.selected) << c.what;
}

// Names are trimmed of spaces, tabs and line breaks and then put under the image folder; a name
// that is blank after trimming gives no item at all.
TEST(SevenZipSelect, CustomImageItems) {
    EXPECT_EQ(CustomImageItem("win10.img"), "VODU\\VODU\\IMGS\\win10.img");
    EXPECT_EQ(CustomImageItem("  pe 64.iso \t"), "VODU\\VODU\\IMGS\\pe 64.iso");
    EXPECT_EQ(CustomImageItem("系统.img"), "VODU\\VODU\\IMGS\\系统.img");
    EXPECT_FALSE(CustomImageItem(""));
    EXPECT_FALSE(CustomImageItem(" \t\r\n"));
}

TEST(SevenZipSelect, CustomFileItemsAreDistinct) {
    // MENU.LST feeds two files but is one archive item.
    EXPECT_EQ(CustomFileItems(), (std::vector<std::string>{"MYSET", "Res.7z", "VODU\\VODU\\Desk.jpg", "Back.jpg",
                                                           "VODU\\VODU\\GRUB\\MENU.LST", "VODU\\VODU\\GRUB\\MESSAGE"}));
    // The table keeps one row per target file, so it has one more entry than the list of distinct
    // items.
    EXPECT_EQ(CustomFileTable().size(), 7u);
}

TEST(SevenZipSelect, CustomFileTests) {
    // The third field says whether size and time must also agree; this row only needs the file to
    // exist.
    const CustomFileRow exists_only{"MYSET", "MYSET", false};
    const CustomFileRow timed{"Back.jpg", "Back.tmp", true};
    // Archive item facts: size 100 and time 5000, the values the matching rows copy.
    const ItemFacts item{100, 5000};
    struct Case { const char* what; const CustomFileRow& row; FileFacts file; ItemFacts item; bool current; };
    const Case cases[] = {
        {"exists-only row, file there with other size and time", exists_only, {true, 1, 1}, item, true},
        {"exists-only row, file missing", exists_only, {false, 100, 5000}, item, false},
        {"timed row, all equal", timed, {true, 100, 5000}, item, true},
        {"timed row, file missing", timed, {false, 100, 5000}, item, false},
        {"timed row, size differs", timed, {true, 101, 5000}, item, false},
        {"timed row, time differs", timed, {true, 100, 5001}, item, false},
        {"timed row, item without a time", timed, {true, 100, 5000}, ItemFacts{100, std::nullopt}, false},
    };
    // A timed row needs existence, equal size and equal time; an item with no stored time can
    // never prove a copy current, so it counts as stale.
    for (const auto& c : cases) EXPECT_EQ(CustomFileCurrent(c.row, c.file, c.item), c.current) << c.what;
}

}  // namespace
}  // namespace kv
