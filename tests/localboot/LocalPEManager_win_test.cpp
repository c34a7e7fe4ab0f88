// The task file shared with the local PE, and the search for the PE folder,
// on the disk-image world (code page 936, as in the sandbox).
#include <windows.h>

#include <gtest/gtest.h>

#include "base/File.h"
#include "base/Ini.h"
#include "base/IniFile.h"
#include "base/Text.h"
#include "base/Win.h"
#include "localboot/BcdCommands.h"
#include "localboot/LocalPEManager.h"
#include "localboot/LocalPETask.h"
#include "BcdRig.h"

namespace kv {
namespace {

using standin::BcdStoreModel;
using world::DiskDescription;
using world::PartitionDescription;
using Values = std::vector<std::pair<std::string, std::string>>;

// Bytes in one mebibyte; the disk sizes below are multiples of it.
constexpr std::int64_t MB = 1048576;

// Builds a 128 MB disk with one NTFS partition at the given letter, with `fixed` choosing between
// a fixed and a removable disk. The partition serial is 0xC0DE0000 plus the disk number, so disk 1
// (drive P) carries 0xC0DE0001, the value the task tests expect in Src or Dest.
DiskDescription Disk(int number, bool fixed, const char* letter) {
    DiskDescription d;
    d.number = number;
    d.size = 128 * MB;
    d.removable = !fixed;
    d.bus = fixed ? 11 : 7;
    d.serial = "KV" + std::to_string(number);
    PartitionDescription p;
    p.mbr_type = 0x07;
    p.fs = "NTFS";
    p.letter = letter;
    p.serial = 0xC0DE0000u + static_cast<std::uint32_t>(number);
    d.partitions = {p};
    return d;
}

// Every test starts with a 64 MB system disk, fixed disk 1 as P:, and an empty system BCD store,
// all rescanned. It also has an editor and a local PE manager whose task file lives under the
// scratch folder's Backup.
class LocalPETest : public ::testing::Test {
protected:
    test::BcdRig rig{"localpe"};
    std::unique_ptr<TBCDEditClass> bcd;
    std::unique_ptr<TLocalPEManagerClass> local;
    // Volume serial of C:, read after the rescan; a backup writes it as Src and a restore as Dest.
    std::uint32_t windows_serial = 0;

    void SetUp() override {
        ASSERT_TRUE(rig.ok());
        ASSERT_EQ(GetACP(), 936u) << "the sandbox runs on code page 936";
        ASSERT_TRUE(rig.world().AddSystemDisk(64 * MB));
        ASSERT_TRUE(rig.world().AddDisk(Disk(1, true, "P")));
        ASSERT_TRUE(BcdStoreModel::New().Save(rig.SystemStore()));
        ASSERT_TRUE(rig.disks().Rescan());
        // The Windows drive is the prefix's own C: (its serial is the real one).
        const PPartitionInfo c = rig.disks().Partitions().FindByDrivePath("C:");
        ASSERT_NE(c, nullptr);
        windows_serial = c->VolumeSerial;
        BcdEditSetup setup;
        // Reporting the hive as loaded makes the editor treat the machine as a BCD system;
        // PEFolderTest rebuilds it with false to get the opposite.
        setup.bcd_hive_loaded = [] { return true; };
        bcd = rig.MakeEditor(setup);
        local = std::make_unique<TLocalPEManagerClass>(rig.scratch() / "Backup", *bcd, rig.disks().Disks());
    }
    // The manager was built over *bcd, so it is released before the editor.
    void TearDown() override {
        local.reset();
        bcd.reset();
    }

    std::string File() const { return local->TaskListFile(); }
    // A missing or unreadable file reads as an empty string, so comparisons need no separate
    // existence check.
    std::string Bytes() const {
        const auto b = ReadFileBytes(File());
        return b ? *b : std::string();
    }
    // Writes `utf8` converted to the system ANSI code page (936 by SetUp's check), creating the
    // folder first. This is how a file left by the PE or edited by hand looks.
    void WriteAnsi(const std::string& utf8) {
        ASSERT_TRUE(ForceDirectories(ParentFolder(File())));
        ASSERT_TRUE(WriteFileAtomic(File(), ToAnsi(utf8)));
    }
    IniDocument Doc() const { return IniDocument::Parse(Bytes(), SystemAnsiCodec()); }
};

TEST_F(LocalPETest, TheTaskFileLivesInTheBackupFolder) {
    // The task file is System\Config.ini inside the backup folder given to the manager.
    EXPECT_EQ(File(), rig.scratch() / "Backup\\System\\Config.ini");
}

// A restore, then a backup: every key of the backup and nothing of the
// restore; Chinese text kept in the file's own code page.
TEST_F(LocalPETest, ABackupAfterARestoreKeepsEveryKeyAndItsChineseText) {
    // A file already on disk with a comment line and Default, Branch and Install under [Kelvarin];
    // the checks below expect all of these to survive both task writes.
    WriteAnsi("; 本地PE任务\r\n[Kelvarin]\r\nDefault={4f2a9c10-1f6e-11e0-8d8c-c5ec4a3f7c01}\r\nBranch=3\r\n"
              "Install=1\r\n");
    // Arguments, as the later checks show: type, image file, index, automatic, down. GetTaskKind
    // then reads back the Task key, 1 for a restore.
    ASSERT_TRUE(local->WriteRestoreTask(1, R"(P:\还原\系统.wim)", 2, true, true));
    EXPECT_EQ(local->GetTaskKind(), 1);
    const std::string image = R"(P:\备份 目录\系统备份.wim)";
    // Arguments: type, image file, description, compression, automatic. The image is on P:, so Src
    // is the Windows volume C: and Dest is P: (0xC0DE0001).
    ASSERT_TRUE(local->WriteBackupTask(0, image, "装机前的备份 \"稳定版\"", 3, false));

    const std::string bytes = Bytes();
    ASSERT_GE(bytes.size(), 2u);
    // No UTF-16 little-endian byte-order mark: the existing ANSI file is rewritten in ANSI.
    EXPECT_NE(bytes.substr(0, 2), "\xFF\xFE") << "stays in code page 936";
    // rfind at position 0 is a starts-with test: the hand-written comment and section header stay
    // at the top.
    EXPECT_EQ(FromAnsi(bytes).rfind("; 本地PE任务\r\n[Kelvarin]\r\n", 0), 0u);
    const IniDocument doc = Doc();
    // The exact key list proves the restore's Index and Down are gone, not just overwritten where
    // names match.
    EXPECT_EQ(doc.Values(localpe::kTaskSection),
              (Values{{"Task", "0"},
                      {"Type", "0"},
                      {"Auto", "0"},
                      {"File", image},
                      {"Description", "装机前的备份 \"稳定版\""},
                      {"Compression", "3"},
                      {"Src", std::to_string(windows_serial)},
                      {"Dest", std::to_string(0xC0DE0001u)}}));
    EXPECT_EQ(local->GetPreviousDefault(), "{4f2a9c10-1f6e-11e0-8d8c-c5ec4a3f7c01}");
    EXPECT_EQ(local->GetBranch(), 3);
    EXPECT_TRUE(local->GetInstalled());
    EXPECT_EQ(local->GetTaskKind(), 0);

    // Restoring from P: onto Windows swaps the serials relative to the backup: Src is P:'s
    // 0xC0DE0001 and Dest is C:'s serial.
    ASSERT_TRUE(local->WriteRestoreTask(2, R"(P:\还原\系统.wim)", 4, false, false));
    EXPECT_EQ(Doc().Values(localpe::kTaskSection), (Values{{"Task", "1"},
                                                           {"Type", "2"},
                                                           {"Auto", "0"},
                                                           {"File", R"(P:\还原\系统.wim)"},
                                                           {"Index", "4"},
                                                           {"Src", std::to_string(0xC0DE0001u)},
                                                           {"Dest", std::to_string(windows_serial)},
                                                           {"Down", "0"}}));
}

// Q: matches no disk in the world. The backup call still returns true, but the earlier restore
// section is removed and no new one is written.
TEST_F(LocalPETest, ATaskOnAnUnknownDriveRemovesTheOldTaskAndWritesNone) {
    ASSERT_TRUE(local->WriteRestoreTask(1, R"(P:\a.wim)", 1, true, false));
    ASSERT_TRUE(local->WriteBackupTask(0, R"(Q:\b.wim)", "x", 1, true));
    EXPECT_FALSE(Doc().SectionExists(localpe::kTaskSection));
}

TEST_F(LocalPETest, ValuesAlreadyStoredAreNotWrittenAgain) {
    const std::string id = "{4f2a9c10-1f6e-11e0-8d8c-c5ec4a3f7c01}";
    // Extra spaces around the key and value, and "true" instead of 1. Both still count as the
    // stored values, which is why the two calls below must leave the file byte for byte the same.
    WriteAnsi("; written by hand\r\n[Kelvarin]\r\n  Default = " + id + "   \r\nInstall=true\r\n");
    // A rewrite would normalise the spacing and move the write time.
    const std::string before = Bytes();
    WIN32_FILE_ATTRIBUTE_DATA a{}, b{};
    ASSERT_TRUE(GetFileAttributesExW(ToWide(File()).c_str(), GetFileExInfoStandard, &a));
    // Gives the clock time to move on, so any rewrite would show up as a different last-write
    // time.
    Sleep(20);

    local->SavePreviousDefault(id);
    local->SetInstalled(true);
    EXPECT_EQ(Bytes(), before);
    ASSERT_TRUE(GetFileAttributesExW(ToWide(File()).c_str(), GetFileExInfoStandard, &b));
    EXPECT_EQ(CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime), 0);

    // Our own entries are never the previous default.
    local->SavePreviousDefault(std::string(bcd::kLocalModeEntry));
    local->SavePreviousDefault("{2ca8b68d-4e8b-41fb-841c-a4e3d2659e0d}");
    local->SavePreviousDefault("  ");
    EXPECT_EQ(Bytes(), before);

    // Turning the flag off is a real change: it is written back as "0".
    local->SetInstalled(false);
    EXPECT_FALSE(local->GetInstalled());
    EXPECT_EQ(Doc().Get(localpe::kProgramSection, localpe::kInstallKey), "0");
    local->SavePreviousDefault("{current}");
    EXPECT_EQ(local->GetPreviousDefault(), "{current}");
}

// The read-only attribute does not stop the first clear. The second returns false because there is
// no task left, and the section stays absent.
TEST_F(LocalPETest, AReadOnlyTaskFileIsStillReplaced) {
    ASSERT_TRUE(local->WriteRestoreTask(1, R"(P:\a.wim)", 1, true, false));
    ASSERT_TRUE(SetFileAttributesW(ToWide(File()).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(local->ClearTask());
    EXPECT_FALSE(local->ClearTask());
    EXPECT_FALSE(Doc().SectionExists(localpe::kTaskSection));
}

// Status 1 means no pending task even though one is written; status 2 makes it pending. IsTaskFile
// only matches while a task is pending, and it ignores case.
TEST_F(LocalPETest, APendingTaskNeedsLocalModeAsTheDefault) {
    ASSERT_TRUE(local->WriteRestoreTask(1, R"(P:\Images\Win10.wim)", 1, true, false));
    local->SetStatus(1);
    EXPECT_FALSE(local->HasPendingTask());
    EXPECT_FALSE(local->IsTaskFile(R"(p:\images\win10.WIM)"));
    local->SetStatus(2);
    EXPECT_TRUE(local->HasPendingTask());
    EXPECT_TRUE(local->IsTaskFile(R"(p:\images\win10.WIM)"));
    EXPECT_FALSE(local->IsTaskFile(R"(P:\Images\Win7.wim)"));

    // Inside the PE the task is there to be done, whatever the status says.
    local->SetStatus(0);
    rig.facts().Set(true);
    EXPECT_TRUE(local->HasPendingTask());
    ASSERT_TRUE(local->ClearTask());
    EXPECT_FALSE(local->HasPendingTask());
    // After a clear the kind reads 0, the same value a backup gives.
    EXPECT_EQ(local->GetTaskKind(), 0);
}

// Store with a Windows loader as default plus the ramdisk device and the local mode loader. The
// first GetStatus reads it: the entry exists but is not the default, giving 1. The default Windows
// loader is reported as the previous default.
TEST_F(LocalPETest, StatusIsReadOnceAndAfterEveryFullRescanWhenInstalled) {
    BcdStoreModel m = BcdStoreModel::New("partition=C:");
    const std::string win = m.AddLoader("Windows 10", "C:", true);
    m.current = win;
    m.Add("device", {{"description", {"Ramdisk"}}}, LowerAscii(bcd::kRamdiskOptions));
    m.Add("osloader", {{"description", {"Kelvarin_WinPE"}}}, LowerAscii(bcd::kLocalModeEntry));
    ASSERT_TRUE(m.Save(rig.SystemStore()));
    EXPECT_EQ(local->GetStatus(), 1);
    EXPECT_TRUE(SameText(local->GetPreviousDefault(), win));

    // Made the default behind the cache's back: only a refresh sees it.
    m.BootMgr()->Set("default", {LowerAscii(bcd::kLocalModeEntry)});
    ASSERT_TRUE(m.Save(rig.SystemStore()));
    EXPECT_EQ(local->GetStatus(), 1);
    // Without the Install flag a refresh leaves the cached status alone, even though the store has
    // changed.
    local->RefreshLocalMode();  // not recorded as installed: the status stays
    EXPECT_EQ(local->GetStatus(), 1);
    local->SetInstalled(true);
    ASSERT_TRUE(rig.disks().Rescan());
    // Installed and after a full rescan, the refresh rereads the store and sees local mode as the
    // default: status 2.
    local->RefreshLocalMode();
    EXPECT_EQ(local->GetStatus(), 2);
    // The rescan's new disk records learnt again where the boot manager is.
    EXPECT_TRUE(rig.disks().Disks().Items(0)->HoldsBootManager);
    EXPECT_EQ(rig.disks().Disks().Items(0)->BootStyle, 0);
    EXPECT_FALSE(rig.disks().Disks().Items(1)->HoldsBootManager);
}

// --- The PE folder --------------------------------------------------------

class PEFolderTest : public LocalPETest {
protected:
    // A PE folder is VODU with a 10PE64.wim inside; `marker` adds the version file that makes the
    // folder ours.
    static void MakePE(const std::string& root, bool marker) {
        ASSERT_TRUE(ForceDirectories(root + "VODU"));
        ASSERT_TRUE(WriteFileAtomic(root + "VODU\\10PE64.wim", "image"));
        if (marker) {
            ASSERT_TRUE(WriteFileAtomic(root + "VODU\\Ver_1.0.0_A1B2_20240101", "tmp"));
        }
    }
};

TEST_F(PEFolderTest, OnlyAFixedDiskWithOurMarkerHoldsOurPE) {
    ASSERT_TRUE(rig.world().AddDisk(Disk(2, false, "M")));  // a stick carrying a PE folder and marker
    ASSERT_TRUE(rig.world().AddDisk(Disk(3, true, "S")));   // a fixed disk with a PE folder, no marker
    MakePE("M:\\", true);
    MakePE("S:\\", false);
    ASSERT_TRUE(rig.disks().Rescan());
    // A boot.ini computer: only the drives are searched.
    local.reset();
    bcd.reset();
    BcdEditSetup setup;
    setup.bcd_hive_loaded = [] { return false; };
    setup.read_boot_sector = [](const std::string&) {
        VolumeBootSector s;
        s.sector_size = 512;
        s.bytes = std::string(512, '\0');
        return s;
    };
    bcd = rig.MakeEditor(setup);
    local = std::make_unique<TLocalPEManagerClass>(rig.scratch() / "Backup", *bcd, rig.disks().Disks());
    ASSERT_FALSE(bcd->IsBCDSystem());

    // Nothing qualifies yet: M: is removable and S: has no marker.
    EXPECT_EQ(local->GetPEDirectory(), "");
    MakePE("P:\\", true);
    // The folder comes back with a trailing backslash.
    EXPECT_EQ(local->GetPEDirectory(), "P:\\VODU\\");
    // Remembered only while it still qualifies: the uninstaller deletes what it gets.
    ASSERT_TRUE(DeleteFileIfExists("P:\\VODU\\Ver_1.0.0_A1B2_20240101"));
    EXPECT_EQ(local->GetPEDirectory(), "");
}

TEST_F(PEFolderTest, TheBootEntrysImageNamesTheFolder) {
    ASSERT_TRUE(rig.world().AddDisk(Disk(2, true, "K")));
    ASSERT_TRUE(rig.disks().Rescan());
    // K: qualifies in the drive search, but the boot entry below points at P:\Boot\PE and wins.
    MakePE("K:\\", true);  // found first by the drive search
    ASSERT_TRUE(ForceDirectories("P:\\Boot\\PE"));
    ASSERT_TRUE(WriteFileAtomic("P:\\Boot\\PE\\10PE64.wim", "image"));
    ASSERT_TRUE(WriteFileAtomic("P:\\Boot\\PE\\Ver_1.0.0_A1B2_20240101", "tmp"));
    BcdStoreModel m = BcdStoreModel::New("partition=C:");
    m.current = m.AddLoader("Windows 10", "C:", true);
    // The local mode entry's ramdisk device names the image; its parent folder, which holds the
    // marker, is the answer.
    m.Add("osloader",
          {{"device", {R"(ramdisk=[P:]\Boot\PE\10PE64.wim,{2ca8b68d-4e8b-41fb-841c-a4e3d2659e0d})"}},
           {"description", {"Kelvarin_WinPE"}}},
          LowerAscii(bcd::kLocalModeEntry));
    ASSERT_TRUE(m.Save(rig.SystemStore()));
    EXPECT_EQ(local->GetPEDirectory(), "P:\\Boot\\PE\\");

    // The entry's image gone: the drive search finds the other folder.
    ASSERT_TRUE(DeleteFileIfExists("P:\\Boot\\PE\\Ver_1.0.0_A1B2_20240101"));
    EXPECT_EQ(local->GetPEDirectory(), "K:\\VODU\\");
}

}  // namespace
}  // namespace kv
