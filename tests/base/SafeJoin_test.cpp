/*
 * Tests SafeJoin, which places a relative name under a base folder or refuses it, and
 * IsAllowedUrl, which admits only web addresses.
 */
#include "base/SafeJoin.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(SafeJoin, AcceptsOrdinaryRelativeNames) {
    struct Case { const char* rel; const char* out; };
    // Forward slashes become backslashes and "." and empty components are dropped; "..a" and
    // "b..c" are kept because only a whole ".." component climbs, and COM10 and console.log are
    // not device names.
    const Case cases[] = {
        {"7za.dll", R"(C:\K\Data\Bin\7za.dll)"},
        {"Download/xldl.dll", R"(C:\K\Data\Bin\Download\xldl.dll)"},
        {R"(Boot\grub\menu.lst)", R"(C:\K\Data\Bin\Boot\grub\menu.lst)"},
        {"./a//b", R"(C:\K\Data\Bin\a\b)"},
        {"中文 名.txt", R"(C:\K\Data\Bin\中文 名.txt)"},
        {"..a/b..c", R"(C:\K\Data\Bin\..a\b..c)"},
        {"COM10", R"(C:\K\Data\Bin\COM10)"},
        {"console.log", R"(C:\K\Data\Bin\console.log)"},
    };
    for (const auto& c : cases) {
        auto r = SafeJoin(R"(C:\K\Data\Bin\)", c.rel);
        ASSERT_TRUE(r) << c.rel << ": " << r.error;
        EXPECT_EQ(*r, c.out);
    }
    // A base without a trailing separator gets one.
    EXPECT_EQ(*SafeJoin(R"(C:\K)", "x"), R"(C:\K\x)");
}

TEST(SafeJoin, RejectsNamesThatLeaveTheFolderOrAliasDevices) {
    // Refused are empty or dot-only names, anything absolute or drive-qualified, ".." components,
    // colons, device names even with an extension, components ending in a dot or space, wildcard,
    // redirection and control characters, and invalid UTF-8.
    const char* bad[] = {
        "", ".", "./", "/",
        R"(\abs)", "/abs", R"(C:\x)", "C:x", "c:", R"(\\srv\share\x)", R"(\\?\C:\x)", R"(\\.\PhysicalDrive0)",
        "..", R"(..\x)", "a/../../x", R"(a\..)",
        "file.txt:stream", "a:b",
        "CON", "nul", "Nul.txt", "aux.tar.gz", "COM1", "lpt9.log", "CON .txt", "COM\xC2\xB9", "CONOUT$",
        "trailingdot.", "trailing ", "a./b",
        "x<y", "x>y", "x|y", "x?y", "x*y", "x\"y", "tab\there",
        "bad\xFFutf8",
    };
    for (const char* b : bad) EXPECT_FALSE(SafeJoin(R"(C:\K\)", b)) << b;
    EXPECT_FALSE(SafeJoin(std::string_view("a\0b", 3), "x")) << "NUL inside a component";
    EXPECT_FALSE(SafeJoin(R"(C:\K\)", std::string_view("a\0b", 3)));
    EXPECT_FALSE(SafeJoin("", "x")) << "no base folder";
    EXPECT_FALSE(SafeJoin(R"(\)", "x")) << "a bare root is no base folder";
}

TEST(SafeJoin, OnlyWebAddressesAreAllowed) {
    // Only http and https, in either case, with a host are allowed; an empty host, other schemes,
    // look-alike prefixes and line breaks are refused.
    for (const char* ok : {"http://example.test/a", "HTTPS://127.0.0.1:8080/x?y=1", "https://h/a b"})
        EXPECT_TRUE(IsAllowedUrl(ok)) << ok;
    for (const char* bad : {"file:///C:/x", "ftp://h/x", "http://", "https:///x", "javascript:alert(1)",
                            "\\\\srv\\share", "C:\\x", "http://h/a\r\nHost: x", "httpx://h", "http:/h"})
        EXPECT_FALSE(IsAllowedUrl(bad)) << bad;
}

}  // namespace
}  // namespace kv
