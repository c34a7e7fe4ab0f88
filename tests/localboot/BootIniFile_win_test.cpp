// boot.ini on disk under code page 936: edited in place of its own bytes,
// refused when a title does not fit the code page, and always given back the
// system, hidden and read-only attributes the boot loader's files carry.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/File.h"
#include "base/Win.h"
#include "localboot/BootIni.h"
#include "localboot/BootIniFile.h"
#include "support/Scratch.h"

namespace kv {
namespace {

// Checks ReadBootIni, SetBootIniValue and DeleteBootIniKey against a real boot.ini in a scratch
// folder, and every expectation compares the file's exact bytes. Make writes a file and then sets
// the boot attributes on it, and Bytes and Attributes read the file back after each edit. SetUp
// fails the test unless the ANSI code page is 936, because the title bytes and the ToAnsi results
// depend on it. The mask holds the three attributes every edit must leave on the file.
constexpr DWORD kBootFileAttributes = FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;

class BootIniFileTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch{"bootini"};
    std::string path;

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        ASSERT_EQ(GetACP(), 936u) << "the sandbox runs on code page 936";
        path = scratch / "boot.ini";
    }
    // The file as the boot loader's files are: its bytes, then the attributes.
    void Make(const std::string& bytes) {
        ASSERT_TRUE(WriteFileAtomic(path, bytes));
        // The attributes go on after the bytes, so each test starts from a system, hidden,
        // read-only file that the edit functions must get past and then restore.
        ASSERT_TRUE(SetFileAttributesW(ToWide(path).c_str(), kBootFileAttributes));
    }
    std::string Bytes() const {
        const auto b = ReadFileBytes(path);
        // A missing or unreadable file reads as an empty string, so a byte comparison fails
        // instead of dereferencing an empty result.
        return b ? *b : std::string();
    }
    DWORD Attributes() const {
        // Only the boot attributes and the archive bit are compared, so no other attribute bit
        // affects a test. Keeping the archive bit lets the refusal test also see a rewrite that
        // only changed that bit.
        return GetFileAttributesW(ToWide(path).c_str()) & (kBootFileAttributes | FILE_ATTRIBUTE_ARCHIVE);
    }
};

// "楼聲" in code page 936 is C2 A5 C2 95: valid UTF-8 as well, which the INI
// layer would take the file for.
const std::string kTitleBytes = "\xC2\xA5\xC2\x95";

// For example, BootIni("X") ends with WINDOWS="X" /fastdetect and CRLF; the operating systems
// section comes last, so an appended key lands at the end of the file.
std::string BootIni(const std::string& title_bytes) {
    return "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
           "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"" +
           title_bytes + "\" /fastdetect\r\n";
}

TEST_F(BootIniFileTest, AChineseTitleIsWrittenInTheCodePageAndTheAttributesStay) {
    Make(BootIni(kTitleBytes));
    const auto before = ReadBootIni(path);
    ASSERT_TRUE(before);
    // Get gives the title decoded from code page 936 into UTF-8, with its quotes and switches kept
    // as they are in the file.
    EXPECT_EQ(before->Get(kOperatingSystemsSection, "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS"), "\"楼聲\" /fastdetect");

    ASSERT_TRUE(SetBootIniValue(path, kOperatingSystemsSection, BootIniMenuKey("grkvr"), "启动 Kelvarin 本地模式"));
    ASSERT_TRUE(SetBootIniValue(path, kBootLoaderSection, "timeout", "5"));
    std::string expected = BootIni(kTitleBytes);
    // 10 is the length of "timeout=30"; the edit changes only that line, in place.
    expected.replace(expected.find("timeout=30"), 10, "timeout=5");
    expected += "C:\\grkvr=" + ToAnsi("启动 Kelvarin 本地模式") + "\r\n";
    EXPECT_EQ(Bytes(), expected);
    EXPECT_EQ(Attributes() & kBootFileAttributes, kBootFileAttributes);

    const auto after = ReadBootIni(path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Get(kOperatingSystemsSection, "C:\\grkvr"), "启动 Kelvarin 本地模式");

    // The key is matched without regard to case: "c:\GRKVR" removes the line written as
    // "C:\grkvr".
    ASSERT_TRUE(DeleteBootIniKey(path, kOperatingSystemsSection, "c:\\GRKVR"));
    std::string without = expected;
    // Erasing from the key to the end removes the appended line and its CRLF, and leaves timeout=5
    // in place.
    without.erase(without.find("C:\\grkvr="));
    EXPECT_EQ(Bytes(), without);
    EXPECT_EQ(Attributes() & kBootFileAttributes, kBootFileAttributes);
}

TEST_F(BootIniFileTest, ATitleTheCodePageCannotHoldIsRefusedAndTheFileStaysAsItWas) {
    Make(BootIni(kTitleBytes));
    const std::string before = Bytes();
    const DWORD attributes = Attributes();
    // The test expects code page 936 to be unable to hold any of these three titles.
    for (const char* title : {"Kelvarin 😀", "ระบบ PE", "Kelvarin \xEF\xBF\xBD"}) {
        const Status s = SetBootIniValue(path, kOperatingSystemsSection, "C:\\grkvr", title);
        EXPECT_FALSE(s) << title;
        EXPECT_NE(s.error.find("code page"), std::string::npos) << s.error;
        EXPECT_EQ(Bytes(), before) << title;
        EXPECT_EQ(Attributes(), attributes) << title;
    }
}

TEST_F(BootIniFileTest, AnEditThatChangesNothingDoesNotTouchTheFile) {
    Make(BootIni("Microsoft Windows XP"));
    WIN32_FILE_ATTRIBUTE_DATA a{}, b{};
    ASSERT_TRUE(GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &a));
    // The 20 ms pause means any rewrite would carry a later last-write time than the one saved in
    // a, so equal times show that neither call wrote.
    Sleep(20);
    // The timeout is already 30 and C:\grkvr does not exist, so both calls succeed without any
    // change.
    ASSERT_TRUE(SetBootIniValue(path, kBootLoaderSection, "timeout", "30"));
    ASSERT_TRUE(DeleteBootIniKey(path, kOperatingSystemsSection, "C:\\grkvr"));
    ASSERT_TRUE(GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &b));
    EXPECT_EQ(CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime), 0);
    EXPECT_EQ(Bytes(), BootIni("Microsoft Windows XP"));
}

TEST_F(BootIniFileTest, AMissingBootIniIsNotCreated) {
    EXPECT_FALSE(ReadBootIni(path));
    EXPECT_FALSE(SetBootIniValue(path, kBootLoaderSection, "timeout", "5"));
    EXPECT_FALSE(FileExists(path));
}

}  // namespace
}  // namespace kv
