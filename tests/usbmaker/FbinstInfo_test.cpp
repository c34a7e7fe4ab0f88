// What the hidden-area tool prints, read as the wrapper reads it: error
// texts, the area's sizes in sectors, the file lines after "files:" (only
// lines of exactly nine fields are files), and the success rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usbmaker/FbinstInfo.h"

namespace kv::fbinst {
namespace {

// An info listing of a stick with an 8 MB primary and a 300 MB extended
// area holding three files, as the tool prints it.
constexpr char kListing[] =
    "disk size: 16777216\r\n"
    "primary data size: 16384\r\n"
    "extended data size: 614400\r\n"
    "files:\r\n"
    "0 p 64 2 \"fb.cfg\" - 812 [2024-05-01 12:00:00]\r\n"
    "1 e 16448 40 \"VODU/ExTools.wim\" - 20480 [2023-12-31 23:59:59]\r\n"
    "2 e 16488 1 \"VODU/Ver_3.1_tag_2\" - 36 [2024-02-29 08:07:06]\r\n";

// Bytes() is the sum of the two sector counts times 512: (16384 + 614400) * 512 = 322,961,408, and
// a lone 16384-sector primary is 8,388,608 bytes (8 MiB). HasArea needs both size lines to be
// present, even when a value reads as 0.
TEST(FbinstInfo, SizesAreSectorsAndBothMustBeNamedForAnArea) {
    struct Case {
        const char* what;
        const char* output;
        bool area;
        // primary and extended are sector counts; bytes is what Bytes() must return for them.
        std::int64_t primary, extended, bytes;
    };
    const Case cases[] = {
        {"both sizes", kListing, true, 16384, 614400, (16384 + 614400) * 512ll},
        {"no extended part", "primary data size: 16384\nextended data size: 0\n", true, 16384, 0, 8ll << 20},
        {"any case, blanks around", "Primary Data Size :  16384 \r\nEXTENDED DATA SIZE:2048", true, 16384, 2048,
         (16384 + 2048) * 512ll},
        {"not a number counts 0", "primary data size: 16k\nextended data size: -5\n", true, 0, 0, 0},
        {"beyond any disk counts 0", "primary data size: 999999999999999999999\nextended data size: 1\n", true, 0,
         1, 512},
        {"only the primary size", "primary data size: 16384\n", false, 16384, 0, 8ll << 20},
        {"nothing", "", false, 0, 0, 0},
        {"the tool's refusal", "Fbinst: error: fb mbr not initialized\r\n", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is parsed once, and HasArea and ReadAreaSize read the same parsed lines.
        const NameValues lines = ReadNameValues(c.output);
        EXPECT_EQ(HasArea(lines), c.area);
        // A value that is not a number, is negative, or is too large for int64 counts as 0, yet
        // its line still counts toward HasArea.
        const AreaSize size = ReadAreaSize(lines);
        EXPECT_EQ(size.primary_sectors, c.primary);
        EXPECT_EQ(size.extended_sectors, c.extended);
        EXPECT_EQ(size.Bytes(), c.bytes);
    }
}

// Matching "error:" ignores case; only the rest of that one line is kept, trimmed of blanks, and
// later lines are dropped.
TEST(FbinstInfo, ErrorTextIsTheRestOfTheErrorLine) {
    struct Case {
        const char* output;
        // nullopt means there is no error line at all. An empty string means an error line with
        // nothing after it, and the two must stay distinct.
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"Fbinst: error: fb mbr not initialized\r\n", "fb mbr not initialized"},
        {"Fbinst: ERROR:  fb mbr corrupted  \r\nsecond line\r\n", "fb mbr corrupted"},
        {"Fbinst: error: can't lock disk", "can't lock disk"},
        {"progress\r\nerror:\r\n", ""},
        {"primary data size: 16384\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(ErrorText(c.output), c.error);
    }
}

// Fields split on single blanks, and a quoted name counts as one field. In "0 p 64 2 \"fb.cfg\" -
// 812 [2024-05-01 12:00:00]", the seventh field is the size 812. The eighth and ninth fields
// together, inside the brackets, are the time.
TEST(FbinstInfo, FilesAreTheNineFieldLinesAfterTheFilesLine) {
    const std::vector<AreaFile> files = ReadFiles(kListing);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "fb.cfg");
    EXPECT_EQ(files[0].size, 812);
    EXPECT_EQ(files[0].time, (DateTime{2024, 5, 1, 12, 0, 0}));
    EXPECT_EQ(files[1].name, "VODU/ExTools.wim");
    EXPECT_EQ(files[1].size, 20480);
    EXPECT_EQ(files[1].time, (DateTime{2023, 12, 31, 23, 59, 59}));
    EXPECT_EQ(files[2].name, "VODU/Ver_3.1_tag_2");
    // A leap day, 2024-02-29, must read as a valid time.
    EXPECT_EQ(files[2].time, (DateTime{2024, 2, 29, 8, 7, 6}));
}

// An unreadable time or size leaves that member at its default, but the line stays a file. Only a
// field count other than nine, or a quote that never closes, drops the line.
TEST(FbinstInfo, FileLineShapes) {
    struct Case {
        const char* what;
        const char* line;
        bool file;
        const char* name;
        std::int64_t size;
        DateTime time;
    };
    const Case cases[] = {
        {"nine fields", "0 p 64 2 \"a.iso\" - 5 [2024-05-01 12:00:00]", true, "a.iso", 5, {2024, 5, 1, 12, 0, 0}},
        {"blanks around the line", "  0 p 64 2 \"a.iso\" - 5 [2024-05-01 12:00:00]  ", true, "a.iso", 5,
         {2024, 5, 1, 12, 0, 0}},
        {"a name with blanks and Chinese", "0 e 9 1 \"VODU/工具 箱 & 100%.wim\" - 7 [2024-05-01 12:00:00]", true,
         "VODU/工具 箱 & 100%.wim", 7, {2024, 5, 1, 12, 0, 0}},
        {"a quote in the name", "0 e 9 1 \"say \"\"hi\"\"\" - 7 [2024-05-01 12:00:00]", true, "say \"hi\"", 7,
         {2024, 5, 1, 12, 0, 0}},
        {"an unreadable time", "0 p 64 2 \"a\" - 5 [2024-13-01 12:00:00]", true, "a", 5, {}},
        {"a size that is no number", "0 p 64 2 \"a\" - 5k [2024-05-01 12:00:00]", true, "a", 0,
         {2024, 5, 1, 12, 0, 0}},
        {"eight fields", "0 p 64 2 \"a.iso\" 5 [2024-05-01 12:00:00]", false, "", 0, {}},
        {"ten fields", "0 p 64 2 \"a.iso\" - - 5 [2024-05-01 12:00:00]", false, "", 0, {}},
        {"two blanks make an empty field", "0 p 64 2 \"a.iso\" -  5 [2024-05-01 12:00:00]", false, "", 0, {}},
        {"a quote never closed", "0 p 64 2 \"a.iso - 5 [2024-05-01 12:00:00]", false, "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each line follows a "files:" line, so only its own shape decides whether it is a file.
        const std::vector<AreaFile> files = ReadFiles(std::string("files:\r\n") + c.line + "\r\n");
        ASSERT_EQ(files.size(), c.file ? 1u : 0u);
        if (!c.file) continue;
        EXPECT_EQ(files[0].name, c.name);
        EXPECT_EQ(files[0].size, c.size);
        EXPECT_EQ(files[0].time, c.time);
    }
}

TEST(FbinstInfo, NoFilesWithoutTheFilesLine) {
    // A file-shaped line before "files:" (or without it) is not a file.
    EXPECT_TRUE(ReadFiles("0 p 64 2 \"a.iso\" - 5 [2024-05-01 12:00:00]\r\n").empty());
    // A "files:" line with nothing after it yields no files.
    EXPECT_TRUE(ReadFiles("primary data size: 16384\r\nfiles:\r\n").empty());
    // Only the line after "files:" counts, so x is dropped and y is read.
    EXPECT_EQ(ReadFiles("0 p 64 2 \"x\" - 5 [2024-05-01 12:00:00]\nfiles:\n0 p 64 2 \"y\" - 5 [2024-05-01 12:00:00]")
                  .size(),
              1u);
}

// Silent accepts only blanks and line breaks. OnlyProgress also accepts dots. IsLockError needs
// the whole trimmed output to be the lock error line, in any case, so any text after it makes it
// false.
TEST(FbinstInfo, SuccessRules) {
    struct Case {
        const char* output;
        bool silent, progress, lock;
    };
    const Case cases[] = {
        {"", true, true, false},
        {"\r\n  \r\n", true, true, false},
        {"......\r\n", false, true, false},
        {". . .", false, true, false},
        {"....Fbinst: error: no space\r\n", false, false, false},
        {"Fbinst: error: can't lock disk\r\n", false, false, true},
        {"  fbinst: ERROR: CAN'T LOCK DISK  ", false, false, true},
        {"Fbinst: error: can't lock disk\r\nand more", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(Silent(c.output), c.silent);
        EXPECT_EQ(OnlyProgress(c.output), c.progress);
        EXPECT_EQ(IsLockError(c.output), c.lock);
    }
}

TEST(FbinstInfo, AreaNamesUseSlashes) {
    // Backslashes become slashes, while blanks and non-ASCII characters pass through unchanged.
    EXPECT_EQ(AreaName("VODU\\ExTools.wim"), "VODU/ExTools.wim");
    EXPECT_EQ(AreaName("VODU\\子 目录\\a.iso"), "VODU/子 目录/a.iso");
    EXPECT_EQ(AreaName("fb.cfg"), "fb.cfg");
}

}  // namespace
}  // namespace kv::fbinst
