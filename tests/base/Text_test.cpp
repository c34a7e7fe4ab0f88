/*
 * Tests the text helpers in base/Text.h. They cover UTF-8/UTF-16 conversion, which turns malformed
 * input into replacement characters, and case-insensitive comparison. They also cover trimming and
 * splitting, truncating multibyte text only on character boundaries, and strict 64-bit integer
 * parsing.
 */
#include "base/Text.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Text, Utf8Utf16RoundTrip) {
    for (const std::string s : {"", "abc", "Kelvarin超级U盘装机工具", "\xF0\x9F\x98\x80 emoji", "a\0b"}) {
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
    }
}

TEST(Text, MalformedInputBecomesReplacementCharacter) {
    struct Case { std::string in; std::u16string out; };
    const Case cases[] = {
        {"\xFF", u"\uFFFD"},                       // not a lead byte
        {"\xC3", u"\uFFFD"},                       // truncated sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
        {"a\xE4\xB8z", u"a\uFFFD\uFFFDz"},
    };
    for (const auto& c : cases) {
        // In every row here, each byte that cannot start or continue a valid sequence becomes one
        // U+FFFD. For example, the overlong pair gives two and the encoded surrogate gives three.
        EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
        EXPECT_FALSE(IsValidUtf8(c.in));
    }
    // A lone high surrogate has no UTF-8 form, so the reverse conversion also writes a replacement
    // character, and that output is itself valid UTF-8.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_TRUE(IsValidUtf8("\xEF\xBF\xBD"));
}

TEST(Text, CaseInsensitiveHelpers) {
    EXPECT_TRUE(SameText("Kelvarin.EXE", "kelvarin.exe"));
    EXPECT_FALSE(SameText("Kelvarin", "Kelvarin "));
    // Only the ASCII letter between the CJK characters differs in case; the CJK bytes are
    // identical on both sides.
    EXPECT_TRUE(SameText("超级U盘", "超级u盘"));
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_TRUE(ContainsText(R"(D:\KELVARIN\Data)", "kelvarin"));
    EXPECT_TRUE(EndsWithText("setup.EXE", ".exe"));
    // A prefix longer than the text never matches.
    EXPECT_FALSE(StartsWithText("ab", "abc"));
}

TEST(Text, TrimAndSplit) {
    EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
    EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    // Empty fields are kept, both between adjacent separators and for an empty input, which gives
    // one empty field rather than an empty vector.
    EXPECT_EQ(Split("", ','), (std::vector<std::string>{""}));
}

// Lead-byte test handed to TruncateMbcs: any byte from 0x81 to 0xFE starts a two-byte character.
bool Gbk(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

TEST(Text, TruncateMbcsNeverSplitsADoubleByteCharacter) {
    const std::string gbk = "ab\xC4\xE3\xBA\xC3";  // "ab你好" in code page 936
    EXPECT_EQ(TruncateMbcs(gbk, 6, Gbk), gbk);
    // With a limit of 5 the cut would fall between 0xBA and its partner, so that whole pair goes
    // and 4 bytes remain; a limit of 3 drops the first pair the same way.
    EXPECT_EQ(TruncateMbcs(gbk, 5, Gbk), "ab\xC4\xE3");
    EXPECT_EQ(TruncateMbcs(gbk, 3, Gbk), "ab");
    EXPECT_EQ(TruncateMbcs(gbk, 0, Gbk), "");
}

TEST(Text, ParseInt64IsStrict) {
    std::int64_t v = 0;
    EXPECT_TRUE(ParseInt64(" 42 ", v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(ParseInt64("-7", v));
    EXPECT_EQ(v, -7);
    for (const char* bad : {"", "4x", "0x10", "99999999999999999999", "+"}) EXPECT_FALSE(ParseInt64(bad, v)) << bad;
}

}  // namespace
}  // namespace kv
