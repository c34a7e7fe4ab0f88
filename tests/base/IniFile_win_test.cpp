/*
 * Checks IniFile against real files. Chinese values must round-trip and stay readable by the
 * Windows profile API. ANSI files written by that API are read and extended in place until a
 * character the code page lacks forces UTF-16LE. Edits must leave every other byte alone,
 * read-only files and missing folders must be handled, and refused writes must leave the file
 * untouched. Typed values must round-trip, with defaults when a key is missing. Each test gets a
 * fresh ScratchFolder; Bytes shows the exact file contents and ProfileRead shows what
 * GetPrivateProfileStringW sees in the same file.
 */
#include "base/IniFile.h"

#include <memory>

#include <gtest/gtest.h>

#include "support/Scratch.h"

#include <limits>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Win.h"

namespace kv {
namespace {

// ASCII mixed with Chinese, and a path with backslashes. They are used as values and also to find
// their ANSI bytes inside a file.
const std::string kTitle = "Kelvarin超级U盘装机工具";
const std::string kImages = "D:\\装机\\镜像";

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchFolder>("ini");
        dir_ = scratch_->path();
        ASSERT_TRUE(scratch_->ok()) << dir_;
    }
    void TearDown() override { scratch_.reset(); }


    std::string Path(std::string_view name) const { return dir_ + "\\" + std::string(name); }
    static std::string Bytes(const std::string& path) {
        const Result<std::string> r = ReadFileBytes(path);
        // A marker that no test expects, so an unreadable file fails the comparison instead of
        // matching empty content.
        return r ? *r : std::string("<unreadable>");
    }
    // What another program using the Windows profile API reads.
    static std::string ProfileRead(const std::string& path, const std::string& section, const std::string& key) {
        // The <absent> default makes a missing key visible as text rather than as an empty string.
        wchar_t buffer[1024] = {};
        GetPrivateProfileStringW(ToWide(section).c_str(), ToWide(key).c_str(), L"<absent>", buffer, 1024,
                                 ToWide(path).c_str());
        return FromWide(buffer);
    }

    std::unique_ptr<test::ScratchFolder> scratch_;
    std::string dir_;
};

// The ANSI tests rely on the system code page 936 holding these Chinese characters. On any other
// code page they skip instead of failing.
#define REQUIRE_CODE_PAGE_936()                                                                                 \
    if (GetACP() != 936)                                                                                       \
    GTEST_SKIP() << "needs ANSI code page 936 (run under Wine with LANG=zh_CN.UTF-8), this system has " \
                 << GetACP()

TEST_F(IniFileTest, ChineseRoundTripsAndTheProfileApiReadsOurFile) {
    REQUIRE_CODE_PAGE_936();
    const std::string path = Path("Kelvarin.ini");
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteString("Setup", "Title", kTitle).ok);
    ASSERT_TRUE(ini.WriteString("Setup", "Images", kImages).ok);
    ASSERT_TRUE(ini.WriteString("路径", "镜像", "中文节和键").ok);

    // Section and key names match regardless of case.
    EXPECT_EQ(ini.ReadString("setup", "TITLE", ""), kTitle);
    EXPECT_EQ(ini.ReadString("Setup", "Images", ""), kImages);
    EXPECT_EQ(ini.ReadString("路径", "镜像", ""), "中文节和键");
    EXPECT_EQ(Bytes(path).substr(0, 2), "\xFF\xFE");  // a new file is UTF-16LE with BOM

    EXPECT_EQ(ProfileRead(path, "Setup", "Title"), kTitle);
    EXPECT_EQ(ProfileRead(path, "Setup", "Images"), kImages);
    EXPECT_EQ(ProfileRead(path, "路径", "镜像"), "中文节和键");
}

TEST_F(IniFileTest, ReadsAndExtendsAnAnsiFileWrittenByTheProfileApi) {
    REQUIRE_CODE_PAGE_936();
    const std::string path = Path("Legacy.ini");
    // The profile API writes this file itself. The check below confirms it chose ANSI bytes, which
    // the rest of the test relies on.
    ASSERT_TRUE(WritePrivateProfileStringW(L"Setup", L"Title", ToWide(kTitle).c_str(), ToWide(path).c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Setup", L"Images", ToWide(kImages).c_str(), ToWide(path).c_str()));
    const std::string written = Bytes(path);
    ASSERT_NE(written.find(ToAnsi(kTitle)), std::string::npos) << "expected an ANSI (936) file";

    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("Setup", "Title", ""), kTitle);
    EXPECT_EQ(ini.ReadString("Setup", "Images", ""), kImages);

    // Code page 936 holds these characters: the file stays ANSI.
    ASSERT_TRUE(ini.WriteString("Setup", "Note", "备注").ok);
    // ToAnsi gives the 936 bytes the new line must contain if the file stayed ANSI.
    EXPECT_NE(Bytes(path).find(ToAnsi("Note=备注")), std::string::npos);
    EXPECT_EQ(ProfileRead(path, "Setup", "Note"), "备注");

    // Thai is not in 936: the file becomes UTF-16LE and loses nothing.
    ASSERT_TRUE(ini.WriteString("Setup", "Thai", "กข").ok);
    EXPECT_EQ(Bytes(path).substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(ini.ReadString("Setup", "Thai", ""), "กข");
    EXPECT_EQ(ProfileRead(path, "Setup", "Thai"), "กข");
    // After the upgrade the older keys are still readable by the profile API, so the conversion
    // lost nothing.
    EXPECT_EQ(ProfileRead(path, "Setup", "Title"), kTitle);
    EXPECT_EQ(ProfileRead(path, "Setup", "Images"), kImages);
}

// The lookup ignores case, but the rewrite changes only the value. The comments, the spacing
// around '=' and the blank line all survive byte for byte.
TEST_F(IniFileTest, EditingOneKeyKeepsEveryOtherByte) {
    const std::string path = Path("Config.ini");
    const std::string original =
        "; written by hand\r\n"
        "[Setup]\r\n"
        "Mode = 1\r\n"
        "\r\n"
        "# other tool's note\r\n"
        "[Services]\r\n"
        "Statistics=0\r\n";
    ASSERT_TRUE(WriteFileAtomic(path, original).ok);
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteInteger("setup", "mode", 2).ok);
    std::string expected = original;
    // 8 is the length of "Mode = 1"; only those characters differ in the expected bytes.
    expected.replace(expected.find("Mode = 1"), 8, "Mode = 2");
    EXPECT_EQ(Bytes(path), expected);

    ASSERT_TRUE(ini.DeleteKey("Services", "Statistics").ok);
    EXPECT_FALSE(ini.ValueExists("Services", "Statistics"));
    EXPECT_TRUE(ini.SectionExists("Services"));
    // Erasing a section removes its header and its lines up to the next header or the end of the
    // file; the comment above the header stays.
    ASSERT_TRUE(ini.EraseSection("SERVICES").ok);
    EXPECT_FALSE(ini.SectionExists("Services"));
    EXPECT_EQ(Bytes(path),
              "; written by hand\r\n"
              "[Setup]\r\n"
              "Mode = 2\r\n"
              "\r\n"
              "# other tool's note\r\n");
}

TEST_F(IniFileTest, DeletingFromAMissingFileCreatesNothing) {
    // Deleting what does not exist succeeds, and it must not create the folder or the file.
    IniFile ini(Path("absent\\none.ini"));
    EXPECT_TRUE(ini.DeleteKey("S", "K").ok);
    EXPECT_TRUE(ini.EraseSection("S").ok);
    EXPECT_FALSE(DirectoryExists(Path("absent")));
}

TEST_F(IniFileTest, ReadOnlyFileIsClearedAndWritten) {
    const std::string path = Path("ro.ini");
    ASSERT_TRUE(WriteFileAtomic(path, "[S]\r\nK=old\r\nGone=1\r\n").ok);
    ASSERT_TRUE(SetFileAttributesW(ToWide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    IniFile ini(path);
    const Status s = ini.WriteString("S", "K", "new");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(ini.ReadString("S", "K", ""), "new");
    // The write cleared the read-only bit instead of failing.
    EXPECT_FALSE(GetFileAttributesW(ToWide(path).c_str()) & FILE_ATTRIBUTE_READONLY);

    ASSERT_TRUE(SetFileAttributesW(ToWide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    // The read-only bit is set again so that DeleteKey, too, has to get past it.
    ASSERT_TRUE(ini.DeleteKey("S", "Gone").ok);
    EXPECT_FALSE(ini.ValueExists("S", "Gone"));
}

TEST_F(IniFileTest, MissingFolderIsCreated) {
    // Two missing folder levels, one with a Chinese name, are created by the first write.
    IniFile ini(Path("Data\\新建\\Config.ini"));
    const Status s = ini.WriteBool("Services", "Statistics", false);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_FALSE(ini.ReadBool("Services", "Statistics", true));
    EXPECT_TRUE(FileExists(Path("Data\\新建\\Config.ini")));
}

TEST_F(IniFileTest, FailedWriteReportsAndLeavesFilesIntact) {
    // A file named Data stands where a folder is needed, so the write fails. The error names the
    // path, and the blocking file keeps its content.
    ASSERT_TRUE(WriteFileAtomic(Path("Data"), "a file, not a folder").ok);
    IniFile blocked(Path("Data\\Sub\\Config.ini"));
    const Status s = blocked.WriteString("S", "K", "v");
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.error.find("Data"), std::string::npos) << s.error;
    EXPECT_EQ(Bytes(Path("Data")), "a file, not a folder");

    const std::string path = Path("Config.ini");
    const std::string original = "[S]\r\nK=1\r\n";
    ASSERT_TRUE(WriteFileAtomic(path, original).ok);
    IniFile ini(path);
    // An '=' in a key, a line break in a value, and 29 February of a non-leap year are each
    // refused before anything is written, so the file stays byte-identical.
    EXPECT_FALSE(ini.WriteString("S", "bad=key", "v").ok);
    EXPECT_FALSE(ini.WriteString("S", "K", "two\r\nlines").ok);
    EXPECT_FALSE(ini.WriteDate("S", "D", {2023, 2, 29, 0, 0, 0}).ok);
    EXPECT_EQ(Bytes(path), original);
}

TEST_F(IniFileTest, TypedValuesRoundTripAndMissingGivesTheDefault) {
    IniFile ini(Path("Typed.ini"));
    const DateTime stamp{2024, 5, 17, 21, 3, 9};
    const DateTime fallback{1999, 1, 1, 0, 0, 0};
    EXPECT_EQ(ini.ReadInteger("T", "Int", 7), 7);  // no file yet
    EXPECT_EQ(ini.ReadString("T", "Text", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadDateTime("T", "Stamp", fallback), fallback);
    EXPECT_FALSE(ini.SectionExists("T"));
    EXPECT_TRUE(ini.ReadSection("T").empty());

    // The value is below the 32-bit range, so reading it back exactly shows integers are kept
    // wider than 32 bits.
    ASSERT_TRUE(ini.WriteInteger("T", "Int", -4200000000).ok);
    // 0.1 has no exact binary form, so an exact match on read shows the text carries enough digits
    // to round-trip.
    ASSERT_TRUE(ini.WriteReal("T", "Real", 0.1).ok);
    ASSERT_TRUE(ini.WriteBool("T", "Bool", true).ok);
    ASSERT_TRUE(ini.WriteDateTime("T", "Stamp", stamp).ok);
    ASSERT_TRUE(ini.WriteDate("T", "Day", stamp).ok);
    ASSERT_TRUE(ini.WriteTime("T", "Clock", stamp).ok);
    // Leading and trailing spaces must come back even though reads trim values.
    ASSERT_TRUE(ini.WriteString("T", "Text", "  padded  ").ok);
    // Infinity has no text form that reads back as a number, so it is refused.
    EXPECT_FALSE(ini.WriteReal("T", "Bad", std::numeric_limits<double>::infinity()).ok);

    EXPECT_EQ(ini.ReadInteger("T", "Int", 0), -4200000000);
    EXPECT_EQ(ini.ReadReal("T", "Real", 0), 0.1);
    EXPECT_TRUE(ini.ReadBool("T", "Bool", false));
    EXPECT_EQ(ini.ReadDateTime("T", "Stamp", fallback), stamp);
    EXPECT_EQ(ini.ReadDate("T", "Day", fallback), (DateTime{2024, 5, 17, 0, 0, 0}));
    // ReadDate keeps only the date fields and ReadTime only the time fields, with the others zero.
    EXPECT_EQ(ini.ReadTime("T", "Clock", fallback), (DateTime{0, 0, 0, 21, 3, 9}));
    EXPECT_EQ(ini.ReadString("T", "Text", ""), "  padded  ");
    // A text of the wrong type reads as the default.
    EXPECT_EQ(ini.ReadInteger("T", "Text", 5), 5);
    // A time-only text does not parse as a date, so the default comes back.
    EXPECT_EQ(ini.ReadDate("T", "Clock", fallback), fallback);
    EXPECT_EQ(ini.ReadInteger("Other", "Int", 5), 5);

    // Keys come back in the order written, with the section name matched in any case.
    EXPECT_EQ(ini.ReadSection("t"),
              (std::vector<std::string>{"Int", "Real", "Bool", "Stamp", "Day", "Clock", "Text"}));
    const auto values = ini.ReadSectionValues("T");
    ASSERT_EQ(values.size(), 7u);
    // The raw stored text shows the date-time format the typed writers use.
    EXPECT_EQ(values[3], (std::pair<std::string, std::string>{"Stamp", "2024-05-17 21:03:09"}));
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"T"});
}

TEST_F(IniFileTest, PathWithDotDotNeedsNoCopy) {
    ASSERT_TRUE(CreateDirectoryW(ToWide(Path("sub")).c_str(), nullptr));
    // The '..' leads back to the scratch folder itself, so both IniFile objects see the same file.
    IniFile via_dots(Path("sub\\..\\Dots.ini"));
    ASSERT_TRUE(via_dots.WriteString("S", "K", kTitle).ok);
    EXPECT_EQ(IniFile(Path("Dots.ini")).ReadString("S", "K", ""), kTitle);
    EXPECT_EQ(via_dots.ReadString("S", "K", ""), kTitle);
}

TEST_F(IniFileTest, Utf8FileWithoutBomIsReadAndKeptUtf8) {
    const std::string path = Path("utf8.ini");
    ASSERT_TRUE(WriteFileAtomic(path, "[S]\r\nK=" + kImages + "\r\n").ok);
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "K", ""), kImages);
    ASSERT_TRUE(ini.WriteString("S", "T", kTitle).ok);
    // A file with no BOM whose bytes are valid UTF-8 is read as UTF-8, and the new line is
    // appended in UTF-8 rather than converting the file.
    EXPECT_EQ(Bytes(path), "[S]\r\nK=" + kImages + "\r\nT=" + kTitle + "\r\n");
}

}  // namespace
}  // namespace kv
