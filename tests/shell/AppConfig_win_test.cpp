// The configuration object against a sandbox with mapped drives. This test
// executable runs in a private prefix (see tests/CMakeLists.txt), so the
// folders it makes on D: and E: are its own.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/File.h"
#include "base/IniFile.h"
#include "base/Path.h"
#include "base/Registry.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/OsFacts.h"
#include "base/os/SystemUtil.h"
#include "shell/AppConfig.h"
#include "standins/StandIns.h"
#include "support/DriveFactsTesting.h"

namespace kv {
namespace {

// Sizes handed to Drive are in whole GiB and scaled by this.
constexpr std::uint64_t GiB = 1ULL << 30;

// Builds a drive whose free space equals the space free for the caller, with a total always above
// it: 20 GiB free gives a total of 2 * 20 + 1 = 41 GiB.
DriveFacts Drive(char letter, DriveType type, std::uint64_t free_gib) {
    DriveFacts d = test::Drive(letter, type, free_gib * GiB);
    d.free = d.free_for_caller;
    d.total = 2 * d.free + GiB;
    return d;
}

// Creates the parent folders first so a deep path such as D:\App\Data\Config can be written in one
// call; a failed ASSERT here ends only this helper, not the calling test.
void WriteText(const std::string& path, std::string_view text) {
    ASSERT_TRUE(ForceDirectories(ParentFolder(path))) << path;
    ASSERT_TRUE(WriteFileAtomic(path, text)) << path;
}

// Copying with FALSE overwrites an existing target, so a case can reuse a launcher path; the
// failure message carries the last Windows error for the target.
void CopyInto(const std::string& from, const std::string& to) {
    ASSERT_TRUE(ForceDirectories(ParentFolder(to))) << to;
    ASSERT_TRUE(CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE)) << LastErrorText(to);
}

// Removes a folder tree the test made (only below D:\ or E:\ test folders).
void RemoveTree(const std::string& dir) {
    // Does nothing when no folder is at that path.
    if (DirectoryExists(dir)) ShellDeleteFiles(dir);
}

// Every program copy the tests place starts from this executable beside the test binary.
std::string KelvarinExe() { return test::TestExeFolder() + "\\Kelvarin.exe"; }

// Each test runs against fixed drive facts that SetUp installs: C: fixed with 500 GiB, D: fixed
// with 20 GiB and E: removable with 900 GiB. The hooks record messages, exit codes and explorer
// requests instead of acting on them, so a test can inspect them afterwards.
class AppConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto facts = std::make_unique<FixedOsFacts>();
        facts->drives = {Drive('C', DriveType::Fixed, 500), Drive('D', DriveType::Fixed, 20),
                         Drive('E', DriveType::Removable, 900)};
        facts->windows_dir = "C:\\windows";
        // The raw pointer stays usable after ownership moves to SetOsFacts, until TearDown
        // installs nullptr; tests change drives through it.
        facts_ = facts.get();
        SetOsFacts(std::move(facts));
        // Clears folders left by an earlier run so each test starts from an empty tree.
        for (const char* d : kFolders) RemoveTree(d);
    }
    void TearDown() override {
        for (const char* d : kFolders) RemoveTree(d);
        SetOsFacts(nullptr);
    }

    AppConfigHooks Hooks(const std::string& program, std::vector<std::string> params = {}) {
        AppConfigHooks h;
        h.program_file = program;
        h.params = std::move(params);
        // Each message is stored as text|caption|icon number, so an empty caption with icon 1
        // reads "...||1".
        h.show_message = [this](const std::string& text, const std::string& caption, MessageIcon icon) {
            messages_.push_back(text + "|" + caption + "|" + std::to_string(static_cast<int>(icon)));
        };
        // The exit is only recorded, so the configuration keeps running after it asks the process
        // to end.
        h.exit_process = [this](int code) { exits_.push_back(code); };
        h.explore_select = [this](const std::string& file) { explored_.push_back(file); };
        // Test programs carry no resources; restoring them is tested on its own.
        h.restore_support_files = [](TAppConfig&) { return Status::Ok(); };
        return h;
    }

    // Lists every folder a test may create; SetUp and TearDown remove exactly these.
    static constexpr const char* kFolders[] = {R"(D:\Kelvarin)", R"(D:\Downloads)", R"(D:\Tools)", R"(D:\Blocked)",
                                               R"(E:\MyData)", R"(E:\Kelvarin)", R"(C:\Kelvarin)", R"(D:\App)"};
    FixedOsFacts* facts_ = nullptr;
    std::vector<std::string> messages_;
    std::vector<int> exits_;
    std::vector<std::string> explored_;
};

TEST_F(AppConfigTest, ConstructionDerivesFoldersAndReadsSettings) {
    // General=1 marks the online edition, and the spaces around 88 check that the channel is
    // trimmed.
    WriteText(R"(D:\App\Data\Config)", "[Config]\r\nGeneral=1\r\nWinPEVer=2\r\nChannel= 88 \r\n");
    CopyInto(KelvarinExe(), R"(D:\App\Kelvarin.exe)");
    TAppConfig c(Hooks(R"(D:\App\Kelvarin.exe)"));
    EXPECT_EQ(c.HomeDir, R"(D:\App\)");
    EXPECT_EQ(c.ConfigFile, R"(D:\App\Data\Config)");
    EXPECT_EQ(c.BinDir, R"(D:\App\Data\Bin\)");
    EXPECT_EQ(c.FileDir, R"(D:\App\Data\File\)");
    EXPECT_EQ(c.ExToolsFile, R"(D:\App\Data\File\ExTools.wim)");
    EXPECT_EQ(c.GrldrName, "grkvr");
    EXPECT_EQ(c.PEToolsDir, c.TempDir + "PETools\\");
    EXPECT_TRUE(DirectoryExists(c.TempDir));
    EXPECT_TRUE(c.OnlineEdition);
    EXPECT_EQ(c.PEVersion, 2);
    EXPECT_EQ(c.Channel, "88") << "no channel in the file name: the setting, trimmed";
    EXPECT_TRUE(c.VersionChanged) << "no version recorded yet";
    EXPECT_TRUE(EndsWithText(c.DesktopShortcut, "\\Kelvarin超级U盘装机工具.lnk"));
    const std::string temp = c.TempDir;
    // Cleanup is expected to remove the temp folder that construction made.
    c.Cleanup();
    EXPECT_FALSE(DirectoryExists(temp)) << "the run's temp folder goes with the configuration";
}

TEST_F(AppConfigTest, ChannelFromTheFileNameWinsOverTheSetting) {
    WriteText(R"(D:\Downloads\Data\Config)", "[Config]\r\nChannel=88\r\n");
    // The lowercase d prefix gives the channel 12ab, stopping at the hyphen, and takes precedence
    // over the setting 88.
    CopyInto(KelvarinExe(), R"(D:\Downloads\Kelvarin_d12ab-x.exe)");
    EXPECT_EQ(TAppConfig(Hooks(R"(D:\Downloads\Kelvarin_d12ab-x.exe)")).Channel, "12ab");
    // With an uppercase D, the name does not supply the channel, so the setting 88 is used.
    CopyInto(KelvarinExe(), R"(D:\Downloads\Kelvarin_D12.exe)");
    EXPECT_EQ(TAppConfig(Hooks(R"(D:\Downloads\Kelvarin_D12.exe)")).Channel, "88");
}

TEST_F(AppConfigTest, LocateHomeTable) {
    // Each row gives the edition, where the program sits, the drives, any allowed install letters,
    // files made beforehand, and the expected home, data folder and single-fixed-volume flag.
    struct Case {
        const char* name;
        bool online;
        const char* program;
        std::vector<DriveFacts> drives;
        std::string inst_letters;
        std::vector<std::string> files;  // files to create first
        const char* home;
        const char* data;
        bool single_fixed;
    };
    const std::vector<Case> cases = {
        {"complete edition stays where it is", false, R"(D:\Downloads\k.exe)",
         {Drive('C', DriveType::Fixed, 500), Drive('D', DriveType::Fixed, 20)}, "", {}, R"(D:\Downloads\)", "",
         false},
        {"online edition in \\Kelvarin\\Kelvarin.exe stays", true, R"(E:\Kelvarin\Kelvarin.exe)",
         {Drive('C', DriveType::Fixed, 500), Drive('E', DriveType::Removable, 20)}, "", {}, R"(E:\Kelvarin\)", "",
         true},
        {"online edition elsewhere: best fixed drive other than Windows'", true, R"(D:\Downloads\k.exe)",
         {Drive('C', DriveType::Fixed, 500), Drive('D', DriveType::Fixed, 20), Drive('E', DriveType::Removable, 900)},
         "", {}, R"(D:\Kelvarin\)", R"(D:\Kelvarin\)", false},
        {"only the Windows drive: second pass takes it", true, R"(D:\Downloads\k.exe)",
         {Drive('C', DriveType::Fixed, 500), Drive('E', DriveType::Removable, 900)}, "", {}, R"(C:\Kelvarin\)",
         R"(C:\Kelvarin\)", true},
        {"inst letters allow a removable drive", true, R"(D:\Downloads\k.exe)",
         {Drive('C', DriveType::Fixed, 500), Drive('D', DriveType::Fixed, 20), Drive('E', DriveType::Removable, 900)},
         "E", {}, R"(E:\Kelvarin\)", R"(E:\Kelvarin\)", false},
        {"an existing home one level down is found", true, R"(D:\Downloads\k.exe)",
         {Drive('C', DriveType::Fixed, 500), Drive('D', DriveType::Fixed, 20), Drive('E', DriveType::Removable, 900)},
         "", {R"(E:\Kelvarin\Kelvarin.exe)", R"(E:\Kelvarin\Data\Hash)", R"(D:\Tools\Kelvarin.exe)"},
         R"(E:\Kelvarin\)", R"(D:\Kelvarin\)", false},
        {"a data root by name or by its [Kelvarin] section", true, R"(D:\Downloads\k.exe)",
         {Drive('C', DriveType::Fixed, 500), Drive('D', DriveType::Fixed, 20), Drive('E', DriveType::Removable, 900)},
         "", {R"(E:\MyData\Backup\System\Config.ini)"}, R"(D:\Kelvarin\)", R"(E:\MyData\)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts every row from empty folders so files from one case cannot steer the next.
        for (const char* d : kFolders) RemoveTree(d);
        // Files named Config.ini get a [Kelvarin] section; every other file only holds a byte of
        // text.
        for (const auto& f : c.files) WriteText(f, EndsWithText(f, "Config.ini") ? "[Kelvarin]\r\nx=1\r\n" : "x");
        // An online row gets General=1 beside the program, and a complete-edition row gets an
        // empty settings file.
        WriteText(ExtractFilePath(c.program) + "Data\\Config", c.online ? "[Config]\r\nGeneral=1\r\n" : "");
        CopyInto(KelvarinExe(), c.program);
        // Drives are swapped before construction, so the configuration sees only this row's
        // drives.
        facts_->drives = c.drives;
        TAppConfig config(Hooks(c.program));
        // Install letters are set after construction and before LocateHome.
        config.InstDriveLetters = c.inst_letters;
        EXPECT_TRUE(config.LocateHome());
        EXPECT_EQ(config.HomeDir, c.home);
        EXPECT_EQ(config.DataDir, c.data);
        EXPECT_EQ(config.SingleFixedVolume, c.single_fixed);
        // The backup folder is checked only when a data folder was found.
        if (!config.DataDir.empty()) {
            EXPECT_EQ(config.BackupDir, config.DataDir + "Backup\\");
        }
    }
}

TEST_F(AppConfigTest, NoUsableDriveMeansNoHome) {
    WriteText(R"(D:\Downloads\Data\Config)", "[Config]\r\nGeneral=1\r\n");
    CopyInto(KelvarinExe(), R"(D:\Downloads\k.exe)");
    // A single removable drive with no install letters leaves no drive for a home.
    facts_->drives = {Drive('E', DriveType::Removable, 900)};
    TAppConfig config(Hooks(R"(D:\Downloads\k.exe)"));
    EXPECT_FALSE(config.LocateHome());
}

TEST_F(AppConfigTest, FileInTheWayOfHomeEndsTheRunAfterCleanup) {
    // D:\Blocked is a file, so a home folder cannot be created under that name.
    WriteText(R"(D:\Blocked)", "I am a file");
    // The policy value is set before construction so the test can check it is put back before the
    // recorded exit.
    ASSERT_TRUE(registry::WriteInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", 1));
    CopyInto(KelvarinExe(), R"(D:\App\Kelvarin.exe)");
    TAppConfig config(Hooks(R"(D:\App\Kelvarin.exe)"));
    config.SetHome(R"(D:\Blocked)");
    ASSERT_EQ(exits_, std::vector<int>{0});
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "程序的工作目录因为存在同名文件无法创建，请重命名后再重试。||1");
    EXPECT_EQ(explored_, std::vector<std::string>{R"(D:\Blocked)"});
    EXPECT_EQ(registry::ReadInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", -1), 1)
        << "the policy is restored before the process ends";
    registry::DeleteValue(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD");
    WriteText(R"(D:\Blocked2)", "x");
    // RemoveTree only removes folders, so the blocking file is deleted here.
    DeleteFileIfExists(R"(D:\Blocked)");
}

TEST_F(AppConfigTest, CommandPromptPolicyIsLiftedForTheRunOnly) {
    // The first block starts with no policy value, so nothing should be lifted or written.
    registry::DeleteValue(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD");
    CopyInto(KelvarinExe(), R"(D:\App\Kelvarin.exe)");
    {
        TAppConfig config(Hooks(R"(D:\App\Kelvarin.exe)"));
        EXPECT_FALSE(config.CmdPolicyCleared);
    }
    EXPECT_FALSE(registry::ValueExists(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD")) << "absent: nothing written";

    // A value of 1 is expected to read 0 while the configuration lives and 1 again once it is
    // destroyed.
    ASSERT_TRUE(registry::WriteInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", 1));
    {
        TAppConfig config(Hooks(R"(D:\App\Kelvarin.exe)"));
        EXPECT_TRUE(config.CmdPolicyCleared);
        EXPECT_EQ(registry::ReadInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", -1), 0) << "during the run";
    }
    EXPECT_EQ(registry::ReadInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", -1), 1) << "after the run";

    // Any value other than 1 is left untouched.
    ASSERT_TRUE(registry::WriteInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", 2));
    { TAppConfig config(Hooks(R"(D:\App\Kelvarin.exe)")); }
    EXPECT_EQ(registry::ReadInteger(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD", -1), 2) << "only 1 is lifted";
    registry::DeleteValue(HKEY_CURRENT_USER, kPolicyKey, "DisableCMD");
}

TEST_F(AppConfigTest, PrepareHomeCopiesTheProgramAndWritesTheChannel) {
    // The _d7 suffix is expected to become channel 7 in the home's settings.
    CopyInto(KelvarinExe(), R"(D:\Downloads\Kelvarin_d7.exe)");
    TAppConfig config(Hooks(R"(D:\Downloads\Kelvarin_d7.exe)"));
    config.SetHome(R"(D:\Kelvarin)");
    // The home starts empty, so the launching program is copied into it.
    ASSERT_TRUE(config.PrepareHome(true));
    EXPECT_EQ(TAppConfig::FileFingerprint(R"(D:\Kelvarin\Kelvarin.exe)"), TAppConfig::FileFingerprint(KelvarinExe()));
    EXPECT_EQ(IniFile(R"(D:\Kelvarin\Data\Config)").ReadString("Config", "Channel", ""), "7");
}

TEST_F(AppConfigTest, PrepareHomeKeepsANewerProgramButStillWritesTheChannel) {
    CopyInto(KelvarinExe(), R"(D:\Downloads\Kelvarin_d7.exe)");
    const std::string newer = test::StandInPath("version9");
    CopyInto(newer, R"(D:\Kelvarin\Kelvarin.exe)");
    TAppConfig config(Hooks(R"(D:\Downloads\Kelvarin_d7.exe)"));
    config.SetHome(R"(D:\Kelvarin)");
    ASSERT_TRUE(config.PrepareHome(true));
    EXPECT_EQ(TAppConfig::FileFingerprint(R"(D:\Kelvarin\Kelvarin.exe)"), TAppConfig::FileFingerprint(newer));
    EXPECT_EQ(IniFile(R"(D:\Kelvarin\Data\Config)").ReadString("Config", "Channel", ""), "7");
}

TEST_F(AppConfigTest, PrepareHomeDeletesTheLaunchingFileOnlyWhenItIsACopy) {
    const std::string home = R"(D:\Kelvarin\Kelvarin.exe)";
    // The same home program is used for every case; only the launcher in the first parameter
    // changes.
    CopyInto(KelvarinExe(), home);
    struct Case { const char* name; std::string launcher; bool identical; bool deleted; };
    const Case cases[] = {
        {"a copy beside it goes", R"(D:\Kelvarin\Kelvarin_d7.exe)", true, true},
        {"another program beside it stays", R"(D:\Kelvarin\Other.exe)", false, false},
        {"a copy in another folder stays", R"(D:\Downloads\Kelvarin_d7.exe)", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopyInto(c.identical ? KelvarinExe() : test::StandInPath("probe"), c.launcher);
        TAppConfig config(Hooks(home, {c.launcher}));
        ASSERT_TRUE(config.PrepareHome(true));
        EXPECT_EQ(!FileExists(c.launcher), c.deleted);
        if (c.identical) {
            EXPECT_TRUE(config.VerifyFile(home)) << "the program's fingerprint is recorded";
        }
    }
    // When the launcher is the home program itself, PrepareHome must not delete it.
    TAppConfig self(Hooks(home, {home}));
    ASSERT_TRUE(self.PrepareHome(true));
    EXPECT_TRUE(FileExists(home)) << "the running file itself is never deleted";
}

TEST_F(AppConfigTest, SettingsAccessors) {
    CopyInto(KelvarinExe(), R"(D:\App\Kelvarin.exe)");
    TAppConfig c(Hooks(R"(D:\App\Kelvarin.exe)"));
    EXPECT_FALSE(c.GetHideDownInfoMsgBox());
    c.SetHideDownInfoMsgBox(true);
    EXPECT_TRUE(c.GetHideDownInfoMsgBox());
    // With nothing set, the ISO folder defaults to D:\KelvarinISO.
    EXPECT_EQ(c.GetISOFilePath(), R"(D:\KelvarinISO)");
    c.SetISOFilePath(R"(E:\镜像)");
    EXPECT_EQ(c.GetISOFilePath(), R"(E:\镜像)");
    // Removing drive E from the facts makes the stored path point at a missing drive.
    facts_->drives = {Drive('C', DriveType::Fixed, 500), Drive('D', DriveType::Fixed, 20)};
    EXPECT_EQ(c.GetISOFilePath(), R"(D:\KelvarinISO)") << "a drive that is gone falls back to the default";
    // Switching between 2 and 3 guarantees the written value differs from the start, whatever the
    // start was.
    c.SetPEVersion(c.PEVersion == 2 ? 3 : 2);
    EXPECT_EQ(IniFile(c.ConfigFile).ReadInteger("Config", "WinPEVer", 0), c.PEVersion);
    c.SetVersionChanged(!c.VersionChanged);
    EXPECT_EQ(IniFile(c.ConfigFile).ReadString("Config", "Version", ""), "1.0.0.0");
}

}  // namespace
}  // namespace kv
