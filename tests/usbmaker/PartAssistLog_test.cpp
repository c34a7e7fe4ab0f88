// The partition assistant's logs as the program reads them: the result
// check ("equals, or upper-cased contains", the detail from the last line),
// the listing's marks (six-character partition names, only their first
// character compared with the disk number), the newest log, and the plan of
// a copy command (source walked up to what exists, destination rules).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "usbmaker/PartAssistLog.h"

namespace kv {
namespace {

constexpr char kCreated[] =
    "\r\n  Hard Disk : 2\r\n"
    "Operation:Create Partition\r\n"
    "Partition Label :  EFI \r\n"
    "File System: RAW => FAT32\r\n"
    "Size: 300 MB\r\n"
    "Result: 0\r\n\r\n";

TEST(PartAssistLog, LinesAreTrimmedNamesAndValuesCutAtTheFirstColon) {
    const std::vector<PaLogLine> lines = ParsePaLog("  Source : C:\\a b\\x.wim \nno colon here\rSize:1 MB => 2 MB  ");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].name, "Source");
    EXPECT_EQ(lines[0].value, "C:\\a b\\x.wim");
    EXPECT_EQ(lines[1].name, "");
    EXPECT_EQ(lines[1].value, "");
    EXPECT_EQ(lines[2].name, "Size");
    EXPECT_EQ(lines[2].value, "1 MB => 2 MB");
    // Names are trimmed, the listing's too: a padded name is not six characters.
    const std::vector<PaLogLine> padded = ParsePaLog("1-1   : FAT32\r\n");
    ASSERT_EQ(padded.size(), 1u);
    EXPECT_EQ(padded[0].name, "1-1");
    EXPECT_TRUE(ParsePaLog(" \r\n\t ").empty());
}

TEST(PartAssistLog, CheckIsEqualsOrUpperCasedContainsAndTheDetailIsTheLastValue) {
    struct Case {
        const char* log;
        const char* name;
        const char* expected;
        bool ok;
        const char* detail;
    };
    const Case cases[] = {
        {kCreated, "Partition Label", "EFI", true, ""},
        {kCreated, "partition label", "efi", true, ""},      // names and values without regard to case
        {kCreated, "Hard Disk", "2", true, ""},
        {kCreated, "File System", "=> FAT32", true, ""},     // contained
        {kCreated, "File System", "=> fat32", true, ""},
        {kCreated, "File System", "=> NTFS", false, "0"},
        {kCreated, "Size", "=>", false, "0"},                // no arrow in this log
        {"Hard Disk: 2\r\nResult: 5", "Partition Label", "EFI", false, "5"},
        {"Hard Disk: 2\r\nError Code : 5 ", "Partition Label", "EFI", false, "5"},
        {"Hard Disk: 2\r\nthe tool stopped", "Partition Label", "EFI", false, ""},  // last line without a value
        {"Size: 7892 MB => 7592 MB", "Size", "=>", true, ""},
        // The first line of a name answers; a later one does not.
        {"Hard Disk: 3\r\nHard Disk: 2", "Hard Disk", "2", false, "2"},
        {"Partition Label: EFI2\r\nResult: 0", "Partition Label", "EFI", true, ""},
        {"", "Partition Label", "EFI", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.log) + " / " + c.name + " / " + c.expected);
        const PaLogVerdict v = CheckPaLog(c.log, c.name, c.expected);
        EXPECT_EQ(v.ok, c.ok);
        EXPECT_EQ(v.detail, c.detail);
    }
}

TEST(PartAssistLog, MarkedPartitionsOfTheListing) {
    // Disk 1: a marked hidden partition after the data partition, free space
    // between them that is not counted, and disk 12's lines, which begin with
    // "1" too.
    constexpr char kListing[] =
        "Hard Disk: 2\r\n"
        "Disk Size: 8192 MB\r\n"
        "1-0001: FAT32   KVR   7591 MB   K:\r\n"
        "1-----: Unallocated   1 MB\r\n"
        "1-002*: FAT32   EFI   300 MB    *:\r\n"
        "12-01*: NTFS    BIG   1000 MB   *:\r\n"
        "0-001*: NTFS    SYS   100 MB    C:\r\n";
    struct Case {
        int disk, index;
        bool marked;
    };
    const Case cases[] = {
        {1, 0, false},
        {1, 1, true},   // the unallocated line does not count
        {1, 2, true},   // disk 12's line starts with "1": the first character alone decides
        {1, 3, false},  // no such line
        {0, 0, true},
        {0, 1, false},
        {12, 0, false},  // two digits never equal one character
        {2, 0, false},
        {-1, 0, false},
        {1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("disk " + std::to_string(c.disk) + " index " + std::to_string(c.index));
        EXPECT_EQ(PaIsMarkedIn(kListing, c.disk, c.index), c.marked);
    }
    // Names are trimmed first: "1-1 *" padded with a blank to six is five
    // characters, no partition line; a name of six after trimming is one.
    EXPECT_FALSE(PaIsMarkedIn("1-1 * : FAT32\r\n", 1, 0));
    EXPECT_TRUE(PaIsMarkedIn("  1-001* : FAT32", 1, 0));
}

TEST(PartAssistLog, TheNewestLogAndOfEquallyNewOnesTheLastListed) {
    EXPECT_FALSE(NewestPaLog({}).has_value());
    EXPECT_EQ(NewestPaLog({{"a.log", 5}}), 0u);
    EXPECT_EQ(NewestPaLog({{"a.log", 5}, {"b.log", 9}, {"c.log", 7}}), 1u);
    EXPECT_EQ(NewestPaLog({{"a.log", 9}, {"b.log", 9}, {"c.log", 7}}), 1u);
}

TEST(PartAssistLog, CopyPlan) {
    const std::map<std::string, PathKind> fs = {
        {"C:\\t\\UEFI", PathKind::Folder},
        {"C:\\t", PathKind::Folder},
        {"C:\\t\\10PE64.wim", PathKind::File},
        {"C:\\t\\我的 工具", PathKind::Folder},
        {"C:\\", PathKind::Folder},
    };
    const auto kind = [&](const std::string& p) {
        const auto it = fs.find(p);
        return it == fs.end() ? PathKind::None : it->second;
    };
    struct Case {
        const char* source;
        const char* destination;
        bool found;
        const char* plan_source;
        const char* plan_destination;
    };
    const Case cases[] = {
        {"C:\\t\\UEFI\\*", "", true, "C:\\t\\UEFI", ""},
        {"  C:\\t\\UEFI\\ ", "", true, "C:\\t\\UEFI", ""},
        {"C:\\t\\UEFI\\*\\*", "EFI\\", true, "C:\\t\\UEFI", "EFI"},
        {"C:\\t\\10PE64.wim", "boot\\10PE64.wim", true, "C:\\t\\10PE64.wim", "boot"},  // a file names its folder
        {"C:\\t\\10PE64.wim", "boot\\", true, "C:\\t\\10PE64.wim", "boot"},
        {"C:\\t\\10PE64.wim", "10PE64.wim", true, "C:\\t\\10PE64.wim", ""},
        {"C:\\t\\UEFI", "boot.d\\x.y", true, "C:\\t\\UEFI", "boot.d\\x.y"},  // a folder keeps it
        {"C:\\t\\我的 工具\\*", "KVR\\我的 工具", true, "C:\\t\\我的 工具", "KVR\\我的 工具"},
        {"C:\\t\\gone\\deeper\\x.iso", "", true, "C:\\t", ""},
        {"C:\\gone\\x", "", false, "", ""},  // never up to the drive root
        {"C:\\", "", false, "", ""},
        {"x", "", false, "", ""},
        {"", "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        const PaCopyPlan plan = PlanPaCopy(c.source, c.destination, kind);
        EXPECT_EQ(plan.found, c.found);
        if (!c.found) continue;
        EXPECT_EQ(plan.source, c.plan_source);
        EXPECT_EQ(plan.destination, c.plan_destination);
    }
}

}  // namespace
}  // namespace kv
