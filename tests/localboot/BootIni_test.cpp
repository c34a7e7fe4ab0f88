// boot.ini through the INI rules, but always in the boot loader's code page:
// untouched lines keep their bytes, text the code page cannot hold is
// refused, and the file never becomes UTF-16 or UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "localboot/BootIni.h"

namespace kv {
namespace {

// No code page given: Latin-1, which holds every byte but no Chinese.
const AnsiCodec kLatin1{};

constexpr char kBootIni[] =
    "[boot loader]\r\n"
    "timeout=30\r\n"
    "default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
    "[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Microsoft Windows XP Professional\" /noexecute=optin /fastdetect\r\n"
    "C:\\CMDCONS\\BOOTSECT.DAT=\"Microsoft Windows Recovery Console\" /cmdcons\r\n";

TEST(BootIni, ReadsTheMenuAsTheBootLoaderDoes) {
    const BootIniDocument d = BootIniDocument::Parse(kBootIni, kLatin1);
    EXPECT_TRUE(d.Editable());
    EXPECT_EQ(d.Get(kBootLoaderSection, "timeout"), "30");
    EXPECT_EQ(d.Get("Boot Loader", "DEFAULT"), "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS");
    EXPECT_TRUE(d.KeyExists(kOperatingSystemsSection, "c:\\cmdcons\\bootsect.dat"));
    EXPECT_FALSE(d.KeyExists(kOperatingSystemsSection, BootIniMenuKey("grkvr")));
    EXPECT_EQ(BootIniMenuKey("grkvr"), "C:\\grkvr");
}

TEST(BootIni, AnEditChangesOnlyItsLineAndKeepsTheCodePage) {
    BootIniDocument d = BootIniDocument::Parse(kBootIni, kLatin1);
    ASSERT_TRUE(d.Set(kBootLoaderSection, "timeout", "5", kLatin1));
    ASSERT_TRUE(d.Set(kOperatingSystemsSection, BootIniMenuKey("grkvr"), "Kelvarin_WinPE", kLatin1));
    ASSERT_TRUE(d.Set(kBootLoaderSection, "default", BootIniMenuKey("grkvr"), kLatin1));
    std::string expected = kBootIni;
    expected.replace(expected.find("timeout=30"), 10, "timeout=5");
    expected.replace(expected.find("default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS"),
                     std::string("default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS").size(), "default=C:\\grkvr");
    expected += "C:\\grkvr=Kelvarin_WinPE\r\n";
    EXPECT_EQ(d.Serialize(kLatin1), expected);

    bool changed = false;
    ASSERT_TRUE(d.DeleteKey(kOperatingSystemsSection, "c:\\GRKVR", changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(d.KeyExists(kOperatingSystemsSection, "C:\\grkvr"));
    ASSERT_TRUE(d.DeleteKey(kOperatingSystemsSection, "C:\\grkvr", changed));
    EXPECT_FALSE(changed);
}

TEST(BootIni, TextTheCodePageCannotHoldIsRefusedAndNothingChanges) {
    BootIniDocument d = BootIniDocument::Parse(kBootIni, kLatin1);
    const Status s = d.Set(kOperatingSystemsSection, "C:\\grkvr", "启动Kelvarin本地模式", kLatin1);
    EXPECT_FALSE(s);
    EXPECT_NE(s.error.find("启动Kelvarin本地模式"), std::string::npos) << s.error;
    EXPECT_FALSE(d.Set(kOperatingSystemsSection, "C:\\启动", "x", kLatin1));
    EXPECT_EQ(d.Serialize(kLatin1), kBootIni);
}

TEST(BootIni, BytesThatLookLikeUtf8StayCodePageText) {
    // Two ANSI bytes that happen to form valid UTF-8: the INI layer would take
    // the file for UTF-8 (and rescue new text as UTF-16); boot.ini stays
    // what the boot loader reads.
    const std::string bytes = "[operating systems]\r\nC:\\a=\"Caf\xC3\xA9\"\r\n[boot loader]\r\ntimeout=3\r\n";
    BootIniDocument d = BootIniDocument::Parse(bytes, kLatin1);
    EXPECT_EQ(d.Get(kOperatingSystemsSection, "C:\\a"), "Caf\xC3\x83\xC2\xA9");  // Latin-1 "CafÃ©"
    ASSERT_TRUE(d.Editable());
    ASSERT_TRUE(d.Set(kBootLoaderSection, "timeout", "4", kLatin1));
    std::string expected = bytes;
    expected.replace(expected.find("timeout=3"), 9, "timeout=4");
    EXPECT_EQ(d.Serialize(kLatin1), expected);
}

TEST(BootIni, MarkedOrUnmappableFilesAreReadButNeverEdited) {
    // A byte-order mark: the boot loader cannot read such a file anyway.
    BootIniDocument marked = BootIniDocument::Parse("\xEF\xBB\xBF[boot loader]\r\ntimeout=3\r\n", kLatin1);
    EXPECT_EQ(marked.Get(kBootLoaderSection, "timeout"), "3");
    EXPECT_FALSE(marked.Editable());
    EXPECT_FALSE(marked.Set(kBootLoaderSection, "timeout", "5", kLatin1));

    // A code page that does not give every byte back: rewriting would change
    // lines nobody touched.
    const AnsiCodec lossy{[](std::string_view s) {
                              std::string out;
                              for (char c : s) out += static_cast<unsigned char>(c) < 0x80 ? c : '?';
                              return out;
                          },
                          [](std::string_view s) { return std::string(s); }};
    BootIniDocument d = BootIniDocument::Parse("[boot loader]\r\ntimeout=3\r\n[operating systems]\r\nC:\\x=\"\xA6\"\r\n", lossy);
    EXPECT_FALSE(d.Editable());
    EXPECT_FALSE(d.Set(kBootLoaderSection, "timeout", "5", lossy));
    EXPECT_FALSE(d.Refusal().empty());
}

}  // namespace
}  // namespace kv
