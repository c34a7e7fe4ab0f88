// The pending task as the PE reads it: one section, keys in a fixed order,
// booleans 1/0, and nothing of an earlier task left behind.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "localboot/LocalPETask.h"

namespace kv::localpe {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

RestoreTask Restore() {
    RestoreTask t;
    t.type = 1;
    t.file = R"(D:\KVR\Backup\System.wim)";
    t.index = 3;
    t.automatic = true;
    t.down = true;
    t.source_serial = 0xDEADBEEF;
    t.target_serial = 1;
    return t;
}

BackupTask Backup() {
    BackupTask t;
    t.type = 0;
    t.file = R"(E:\备份 目录\系统.wim)";
    t.description = "升级前的系统 \"稳定\"";
    t.compression = 2;
    t.automatic = false;
    t.source_serial = 123456789;
    t.target_serial = 4294967295u;
    return t;
}

TEST(LocalPETask, ARestoreIsWrittenInTheOrderThePEReads) {
    IniDocument doc;
    ASSERT_TRUE(PutRestoreTask(doc, Restore()));
    EXPECT_EQ(doc.Values(kTaskSection), (Values{{"Task", "1"},
                                                {"Type", "1"},
                                                {"Auto", "1"},
                                                {"File", R"(D:\KVR\Backup\System.wim)"},
                                                {"Index", "3"},
                                                {"Src", "3735928559"},
                                                {"Dest", "1"},
                                                {"Down", "1"}}));
}

TEST(LocalPETask, ABackupReplacesEveryKeyOfAnEarlierRestore) {
    IniDocument doc = IniDocument::Parse("[Kelvarin]\r\nDefault={4f2a9c10-1f6e-11e0-8d8c-c5ec4a3f7c01}\r\n"
                                         "Install=1\r\n",
                                         AnsiCodec{});
    ASSERT_TRUE(PutRestoreTask(doc, Restore()));
    ASSERT_TRUE(PutBackupTask(doc, Backup()));
    EXPECT_EQ(doc.Values(kTaskSection), (Values{{"Task", "0"},
                                                {"Type", "0"},
                                                {"Auto", "0"},
                                                {"File", R"(E:\备份 目录\系统.wim)"},
                                                {"Description", "升级前的系统 \"稳定\""},
                                                {"Compression", "2"},
                                                {"Src", "123456789"},
                                                {"Dest", "4294967295"}}));
    EXPECT_EQ(doc.Sections(), (std::vector<std::string>{"Kelvarin", "Task"}));
    EXPECT_EQ(doc.Get(kProgramSection, kDefaultKey), "{4f2a9c10-1f6e-11e0-8d8c-c5ec4a3f7c01}");

    // A new file is UTF-16: the PE reads the Chinese whatever its code page.
    const IniDocument back = IniDocument::Parse(doc.Serialize(AnsiCodec{}), AnsiCodec{});
    EXPECT_EQ(back.Values(kTaskSection), doc.Values(kTaskSection));
}

TEST(LocalPETask, ATaskThatCannotBeWrittenLeavesTheDocumentAlone) {
    IniDocument doc;
    ASSERT_TRUE(PutRestoreTask(doc, Restore()));
    const std::string before = doc.Text();
    BackupTask bad = Backup();
    bad.description = "two\r\nlines";
    EXPECT_FALSE(PutBackupTask(doc, bad));
    EXPECT_EQ(doc.Text(), before);
}

// Whatever order the program learns things in, the file reads in the order
// the PE knows: [Kelvarin] with Default, Branch, Install, then [Task].
TEST(LocalPETask, ProgramValuesKeepTheSectionAndKeyOrder) {
    IniDocument doc;
    ASSERT_TRUE(PutRestoreTask(doc, Restore()));
    ASSERT_TRUE(PutProgramValue(doc, kInstallKey, "1"));
    ASSERT_TRUE(PutProgramValue(doc, kDefaultKey, "{current}"));
    EXPECT_EQ(doc.Sections(), (std::vector<std::string>{"Kelvarin", "Task"}));
    EXPECT_EQ(doc.Values(kProgramSection), (Values{{"Default", "{current}"}, {"Install", "1"}}));
    EXPECT_EQ(doc.Values(kTaskSection).size(), 8u);
    EXPECT_EQ(doc.Values(kTaskSection).front(), (std::pair<std::string, std::string>{"Task", "1"}));

    // A key already there is changed in place, a comment stays, and a new key
    // takes its place in the order.
    IniDocument hand = IniDocument::Parse("[Kelvarin]\r\n; kept\r\nInstall=0\r\nBranch=2\r\n", AnsiCodec{});
    ASSERT_TRUE(PutProgramValue(hand, kInstallKey, "1"));
    ASSERT_TRUE(PutProgramValue(hand, kDefaultKey, "{b}"));
    EXPECT_EQ(hand.Text(), "[Kelvarin]\r\nDefault={b}\r\nBranch=2\r\nInstall=1\r\n; kept\r\n");
    EXPECT_FALSE(PutProgramValue(hand, kDefaultKey, "two\nlines"));
    EXPECT_EQ(hand.Get(kProgramSection, kDefaultKey), "{b}");
}

}  // namespace
}  // namespace kv::localpe
