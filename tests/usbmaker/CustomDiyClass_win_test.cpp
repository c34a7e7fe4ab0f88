// The custom boot menu on disk: the per-user set kept in step with UD.7z (a
// stale set, also after a new Res.7z, is emptied and made again; a current one
// is left alone), the user's choices read from MYSET, the menu items of
// Res.7z, and the editor's output taken into the custom folder. The archives
// are plain folders here: the seams stand for the component archive layer.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "base/File.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "standins/StandIns.h"
#include "support/Scratch.h"
#include "usbmaker/CustomDiyClass.h"
#include "usbmaker/CustomSet.h"
#include "world/DiskWorld.h"

namespace kv {
namespace {

// Returns the last-write FILETIME as one 100-ns tick count, high word first; 0 when the file
// cannot be read, so a missing file never matches a real time.
std::uint64_t WriteTicks(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
}

// The names in a folder (folders with a trailing "\").
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> out;
    WIN32_FIND_DATAW fd;
    // The folder must end in a backslash, because "*" is appended to it directly.
    const HANDLE h = FindFirstFileW(ToWide(folder + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        const std::string n = FromWide(fd.cFileName);
        if (n == "." || n == "..") continue;
        out.insert(n + ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "\\" : ""));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

// Builds a TCustomDiyClass whose archive seams copy from plain folders in the scratch tree: ud
// plays UD.7z and res plays the unpacked Res.7z. The counters and flags below let each test see or
// steer what the seams did.
class CustomDiyTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch{"diy"};
    std::string ud, res, app_data, custom, temp, bin;
    // The number of extract_set_items calls, so a test can check that a current set causes no
    // extraction.
    int extractions = 0;
    // The item list of the last extraction, compared with CustomSetItems().
    std::vector<std::string> asked;
    bool extraction_fails = false;
    bool editor_passes = true;
    std::unique_ptr<TCustomDiyClass> diy;

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        ud = scratch / "UD\\";
        res = scratch / "Res\\";
        // Blanks, "&", "%" and non-ASCII characters in the data folder make sure paths are never
        // mangled on their way to the code under test.
        app_data = scratch / "用户 & 100% data\\";
        custom = app_data + "Custom\\";
        temp = scratch / "temp\\";
        bin = scratch / "bin\\";
        // Creating ud's GRUB folder also creates VODU\VODU, which the Desk.jpg and GRUB items rely
        // on.
        for (const std::string& d : {ud + "VODU\\VODU\\GRUB", res, temp, bin}) ASSERT_TRUE(ForceDirectories(d));
        ASSERT_TRUE(CopyFileW(ToWide(test::StandInPath("Diy")).c_str(), ToWide(bin + "Diy.exe").c_str(), FALSE));
        Put(ud + "MYSET", "[Kelvarin]\r\nGhost=0\r\n");
        Put(ud + "Res.7z", "resources 1");
        Put(ud + "VODU\\VODU\\Desk.jpg", "desk picture");
        Put(ud + "Back.jpg", "back picture");
        Put(ud + "VODU\\VODU\\GRUB\\MENU.LST", "timeout 5\r\ntitle PE\r\n");
        Put(ud + "VODU\\VODU\\GRUB\\MESSAGE", "message");
        Put(res + "Config.ini", "[DiskGenius]\r\nimg=DG.IMG\r\n[Ghost]\r\nimg=GHOST.IMG,GDISK.IMG\r\n");

        ToolSetup setup;
        setup.bin_dir = bin;
        setup.temp_dir = temp;
        // The hash test passes only for bin\Diy.exe, and only while editor_passes is true, so a
        // test can make the editor fail its check.
        setup.verify = [this](const std::string& f) { return editor_passes && SameText(f, bin + "Diy.exe"); };
        CustomDiySeams seams;
        seams.app_data_dir = app_data;
        seams.custom_dir = custom;
        // The class's own currency check is replaced by SetIsCurrent below, which runs over the
        // same table.
        seams.set_is_current = [this] { return Result<bool>::Ok(SetIsCurrent()); };
        // Copies each requested item from ud into the given folder, keeping its relative
        // subfolders. With extraction_fails set, it returns the error text before copying
        // anything, and the count and item list are recorded either way.
        seams.extract_set_items = [this](const std::vector<std::string>& items, const std::string& folder) {
            ++extractions;
            asked = items;
            if (extraction_fails) return Status::Fail("Data error in UD.7z");
            for (const std::string& item : items) {
                const std::string to = folder + item;
                if (!ForceDirectories(ParentFolder(to)) ||
                    !CopyFileW(ToWide(ud + item).c_str(), ToWide(to).c_str(), FALSE))
                    return Status::Fail("cannot extract " + item);
            }
            return Status::Ok();
        };
        // Ignores the archive's contents and copies res\Config.ini; only a missing archive file
        // makes it fail.
        seams.extract_resources = [this](const std::string& archive, const std::string& folder) {
            if (!FileExists(archive)) return Status::Fail("no " + archive);
            return CopyFileW(ToWide(res + "Config.ini").c_str(), ToWide(folder + "Config.ini").c_str(), FALSE)
                       ? Status::Ok()
                       : Status::Fail("cannot extract");
        };
        diy = std::make_unique<TCustomDiyClass>(setup, seams);
    }

    // Static with ASSERT_*, so a failed write ends only this helper; the test goes on and fails
    // later on the missing content.
    static void Put(const std::string& path, const std::string& text) {
        ASSERT_TRUE(ForceDirectories(ParentFolder(path))) << path;
        ASSERT_TRUE(WriteFileAtomic(path, text)) << path;
    }
    // The file's modification time an hour on (a build made later).
    static void Later(const std::string& path) {
        // 3600 s × 10,000,000 ticks per second moves the write time exactly one hour on.
        const std::uint64_t t = WriteTicks(path) + 3600ull * 10'000'000ull;
        // FILETIME holds the low 32 bits first, then the high 32 bits.
        FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
        HANDLE h = CreateFileW(ToWide(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
        EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
        CloseHandle(h);
    }
    static std::string Get(const std::string& path) {
        const auto b = ReadFileBytes(path);
        // A missing file reads as "<missing>", not as empty text, so it never compares equal to an
        // empty file.
        return b ? *b : "<missing>";
    }
    // The configuration's check, as the wiring gives it: every file of the
    // table is there and, where the table says so, matches its item.
    bool SetIsCurrent() {
        // Returns false at the first table file that is missing in app_data. For rows that demand
        // it, the file must also match its ud item in size and in DOS-precision write time.
        for (const CustomSetRow& row : CustomSetTable()) {
            const std::string file = app_data + std::string(row.file);
            const std::string item = ud + std::string(row.item);
            if (!FileExists(file)) return false;
            // The time is compared at DOS precision (two-second steps), as SameDosTime does.
            if (row.same_size_and_time &&
                (Get(file).size() != Get(item).size() || !SameDosTime(WriteTicks(file), WriteTicks(item))))
                return false;
        }
        return true;
    }
};

// The expected app_data listing after a build: the seven table files, with the menu file written
// twice from one item, plus an empty Custom folder.
const std::set<std::string> kSet = {"MYSET", "Res.7z", "Desk.tmp", "Back.tmp", "gfba", "MENU.LST", "MSG", "Custom\\"};

TEST_F(CustomDiyTest, AStaleSetIsEmptiedAndMadeAgainFromTheArchive) {
    // What an older program left: other files, a folder, the user's results.
    Put(app_data + "old.txt", "old");
    // Both a stray file and a stray folder are left here, so the reset must remove nested content
    // as well as files.
    Put(app_data + "Old Folder\\x.bin", "x");
    Put(custom + "MENU.LST", "the user's old menu");

    // There is no set at first, so SetIsCurrent is false and the whole set is built.
    ASSERT_TRUE(diy->PrepareCustomSet()) << diy->LastError();
    EXPECT_EQ(diy->ErrorText(), "");
    // The old files and folder are gone, and only the set's own names remain.
    EXPECT_EQ(Listing(app_data), kSet);
    EXPECT_TRUE(Listing(custom).empty());
    // The set's files were asked for in one call with exactly the table's distinct items.
    EXPECT_EQ(asked, CustomSetItems());
    for (const CustomSetRow& row : CustomSetTable())
        EXPECT_EQ(Get(app_data + std::string(row.file)), Get(ud + std::string(row.item))) << row.file;
    // Temp must be empty, so the folder used for extraction is removed after the build.
    EXPECT_TRUE(Listing(temp).empty()) << "the extraction folder stays behind";
    EXPECT_TRUE(SetIsCurrent());

    // Current now: nothing is touched, nothing extracted.
    Put(custom + "MENU.LST", "the user's menu");
    // The set is now current, so the user's file in Custom must survive and no second extraction
    // may run.
    ASSERT_TRUE(diy->PrepareCustomSet()) << diy->LastError();
    EXPECT_EQ(extractions, 1);
    EXPECT_EQ(Get(custom + "MENU.LST"), "the user's menu");

    // A program update brings a UD.7z with another Res.7z: the user's
    // results go, the new files come.
    Put(ud + "Res.7z", "resources 2");
    // "resources 2" has the same length as "resources 1", so size alone would not reveal the
    // change. Moving the time an hour on makes SameDosTime fail, and the set counts as stale.
    Later(ud + "Res.7z");
    ASSERT_TRUE(diy->PrepareCustomSet()) << diy->LastError();
    EXPECT_EQ(extractions, 2);
    EXPECT_EQ(Get(app_data + "Res.7z"), "resources 2");
    EXPECT_EQ(Listing(app_data), kSet);
    EXPECT_TRUE(Listing(custom).empty());
}

// An extraction error gives two texts: ErrorText shows the user-facing constant, while LastError
// keeps the seam's own message.
TEST_F(CustomDiyTest, WithoutTheArchivesFilesOrAVerifiedEditorNothingIsMade) {
    extraction_fails = true;
    EXPECT_FALSE(diy->PrepareCustomSet());
    EXPECT_EQ(diy->ErrorText(), kCustomFilesMissing);
    EXPECT_EQ(diy->LastError(), "Data error in UD.7z");
    EXPECT_TRUE(Listing(temp).empty());

    // With the editor failing its hash test, the count stays at 1: PrepareCustomSet stops before
    // it extracts anything.
    extraction_fails = false;
    editor_passes = false;
    EXPECT_FALSE(diy->PrepareCustomSet());
    EXPECT_EQ(diy->LastError(), kFileVerifyError);
    EXPECT_EQ(diy->ErrorText(), "");
    EXPECT_EQ(extractions, 1);
    EXPECT_FALSE(diy->RunEditor());
}

// For an empty, relative or root-only data folder, ResetCustomSet must refuse rather than empty
// whatever the path resolves to.
TEST_F(CustomDiyTest, AFolderThatIsNoFullPathIsNeverEmptied) {
    for (const char* dir : {"", "relative\\", "C:\\", "C:"}) {
        ToolSetup setup;
        setup.bin_dir = bin;
        setup.temp_dir = temp;
        CustomDiySeams seams;
        seams.app_data_dir = dir;
        TCustomDiyClass guarded(setup, seams);
        EXPECT_FALSE(guarded.ResetCustomSet()) << dir;
    }
    // The bin folder still stands, so nothing was deleted through a relative or root path.
    EXPECT_TRUE(DirectoryExists(bin));
}

TEST_F(CustomDiyTest, ChoicesComeFromTheCustomFolderFirst) {
    ASSERT_TRUE(ForceDirectories(custom));
    struct Case {
        const char* what;
        // The set's MYSET sits in app_data, and the user's in Custom overrides it as a whole.
        const char* in_data;    // MYSET of AppDataDir, nullptr = none
        const char* in_custom;  // MYSET of CustomDir
        bool ghost, disk_genius;
    } cases[] = {
        {"no MYSET anywhere: nothing chosen", nullptr, nullptr, false, false},
        {"the set's own MYSET", "[Kelvarin]\r\nGhost=0\r\n", nullptr, false, true},
        {"the user's MYSET wins", "[Kelvarin]\r\nGhost=0\r\n", "[Kelvarin]\r\nGhost=1\r\nDiskGenius=0\r\n", true,
         false},
        {"the user's MYSET alone", nullptr, "[Kelvarin]\r\nDiskGenius=false\r\n", true, false},
    };
    for (const Case& c : cases) {
        // Both files are removed before each case, so one case's MYSET never leaks into the next.
        DeleteFileW(ToWide(app_data + "MYSET").c_str());
        DeleteFileW(ToWide(custom + "MYSET").c_str());
        if (c.in_data) Put(app_data + "MYSET", c.in_data);
        if (c.in_custom) Put(custom + "MYSET", c.in_custom);
        // In the last case, DiskGenius=false switches that item off, while Ghost is missing and so
        // counts as chosen.
        EXPECT_EQ(diy->Selected("Ghost"), c.ghost) << c.what;
        EXPECT_EQ(diy->Selected("DiskGenius"), c.disk_genius) << c.what;
    }
}

// ItemCount is 0 until OpenResources reads Config.ini, and it drops back to 0 after
// CloseResources.
TEST_F(CustomDiyTest, MenuItemsOfTheResourcesWhileOpen) {
    EXPECT_EQ(diy->ItemCount(), 0);
    ASSERT_TRUE(diy->OpenResources()) << diy->LastError();
    EXPECT_EQ(diy->ItemCount(), 2);
    // Names follow the section order of Config.ini, and an index outside 0..ItemCount-1 gives an
    // empty string.
    EXPECT_EQ(diy->Names(0), "DiskGenius");
    EXPECT_EQ(diy->Names(1), "Ghost");
    EXPECT_EQ(diy->Names(2), "");
    EXPECT_EQ(diy->Names(-1), "");
    // The img value "GHOST.IMG,GDISK.IMG" is split at the comma, and the order is kept.
    EXPECT_EQ(diy->Imgs("Ghost"), (std::vector<std::string>{"GHOST.IMG", "GDISK.IMG"}));
    diy->CloseResources();
    EXPECT_EQ(diy->ItemCount(), 0);
    EXPECT_TRUE(diy->Imgs("Ghost").empty());
}

TEST_F(CustomDiyTest, TheEditorsResultsLandInTheCustomFolder) {
    // The world only records the editor's call (folder and command line).
    ASSERT_TRUE(ForceDirectories(scratch / "world"));
    world::TestWorld recorded(scratch / "world");
    ASSERT_TRUE(recorded.ok());
    SetEnvironmentVariableW(L"KELVARIN_DIY_DATA", ToWide(app_data).c_str());
    SetEnvironmentVariableW(L"KELVARIN_DIY_OFF", L"DiskGenius");
    const bool ran = diy->RunEditor();
    SetEnvironmentVariableW(L"KELVARIN_DIY_DATA", nullptr);
    SetEnvironmentVariableW(L"KELVARIN_DIY_OFF", nullptr);
    ASSERT_TRUE(ran) << diy->LastError();

    // The editor's output lands in Custom as exactly these four files.
    EXPECT_EQ(Listing(custom), (std::set<std::string>{"Desk.jpg", "MESSAGE", "MENU.LST", "MYSET"}));
    EXPECT_EQ(Get(custom + "Desk.jpg"), "desk picture");
    // rfind(..., 0) == 0 only checks that MENU.LST begins with the original text; anything after
    // it is allowed.
    EXPECT_EQ(Get(custom + "MENU.LST").rfind("timeout 5\r\ntitle PE\r\n", 0), 0u);
    // The set's MYSET switched Ghost off; the user also switched DiskGenius off.
    EXPECT_FALSE(diy->Selected("Ghost"));
    EXPECT_FALSE(diy->Selected("DiskGenius"));
    // An item named in neither MYSET counts as chosen.
    EXPECT_TRUE(diy->Selected("Other"));

    const auto calls = recorded.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, "diy");
    EXPECT_EQ(calls[0].exit_code, 0u);
    // The editor ran with the bin folder as its working folder; the trailing backslash is added
    // before comparing, since the recorded folder may lack one.
    EXPECT_TRUE(SameText(IncludeTrailingBackslash(calls[0].folder), bin)) << calls[0].folder;
}

}  // namespace
}  // namespace kv
