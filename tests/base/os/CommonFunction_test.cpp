/*
 * Tests the helpers in base/os/CommonFunction.h: version comparison, byte-size text, path name
 * cleanup and depth, last-match position and multi-string splitting. It also tests a compressed
 * container, whose inflated bytes start with a 4-byte little-endian length followed by the
 * payload. Deflate and WithLength build such containers by hand, so UnpackCompressed can be fed
 * lengths that disagree with the data.
 */
#include "base/os/CommonFunction.h"

#include <zlib.h>

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(CommonFunction, CompareVersionsTable) {
    struct Case { const char* a; const char* b; int want; };
    // Results: 0 equal, 1 first newer, 2 second newer, 255 when either side is empty. Components
    // compare as numbers ("1.10" > "1.9", "2.0" < "10.0"), and blanks around dots do not matter.
    // In these rows "1.2" equals "1.2.3" and "1.x" equals "1.0".
    const Case cases[] = {
        {"1.10", "1.9", 1},   {"1.9", "1.10", 2},        {"1.2", "1.2.3", 0},  {"", "1", 255},
        {"1", "", 255},       {"10.0.17134.1", "10.0.17134.1", 0},          {"1 . 2", "1.2", 0},
        {"1.x", "1.0", 0},    {"2.0", "10.0", 2},        {"3", "2.99", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(CommonFunction, FormatByteSizeTable) {
    struct Case { std::int64_t size; const char* text; };
    // Negative sizes give empty text, and under 1024 the size prints as whole bytes with a
    // thousands separator. Each unit starts at exactly 1024 to its power and shows one decimal. GB
    // is the largest unit, so 16 TiB prints as 16,384.0 GB.
    const Case cases[] = {
        {-1, ""},
        {0, "0 bytes"},
        {1023, "1,023 bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1,024.0 KB"},  // just below 1 MiB still counts in KB
        {1048576, "1.0 MB"},
        {1073741823, "1,024.0 MB"},
        {1073741824, "1.0 GB"},
        {16LL * 1024 * 1024 * 1024 * 1024, "16,384.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.size), c.text) << c.size;
    // The two extra arguments replace the separators; here the decimal mark becomes a comma,
    // giving "1,5 KB".
    EXPECT_EQ(FormatByteSize(1536, ".", ","), "1,5 KB");
}

TEST(CommonFunction, PathNamesAndPositions) {
    // The drive colon and '\\' separators stay; every other reserved character becomes '_', and so
    // does each byte of the three-byte character at the end.
    EXPECT_EQ(SanitizePathNames(R"(C:\a:b\c*?"<>|d\中)"), "C:\\a_b\\c______d\\___");
    // A '/' is not kept as a separator; it is replaced like any reserved character.
    EXPECT_EQ(SanitizePathNames("rel/x"), "rel_x");
    // Depth counts the levels below the drive root; a trailing separator adds none, so both
    // "C:\\x\\y\\" and "C:\\x\\a.txt" are 2.
    EXPECT_EQ(PathDepth(R"(C:\a.txt)"), 1);
    EXPECT_EQ(PathDepth(R"(C:\x\a.txt)"), 2);
    EXPECT_EQ(PathDepth(R"(C:\x\y\)"), 2);
    EXPECT_EQ(PathDepth(R"(C:\)"), 0);
    // The position is 1-based, so the last "ab", starting at index 4, gives 5, and 0 means not
    // found.
    EXPECT_EQ(LastPos("ab", "xabyab"), 5u);
    EXPECT_EQ(LastPos("q", "xab"), 0u);
    // Items end at the first empty one and whatever follows is ignored. A last item with no
    // terminator still counts, and a lone NUL gives no items.
    EXPECT_EQ(MultiSzToList(std::string("a\0bc\0\0junk", 10)), (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(MultiSzToList(std::string("a\0b", 3)), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(MultiSzToList(std::string("\0", 1)).empty());
}

// A zlib stream over exactly these bytes, to craft containers whose length field lies.
std::string Deflate(std::string_view plain) {
    // compressBound is zlib's worst-case output size; the string is shrunk to the length compress2
    // actually wrote, at level 9.
    uLongf n = compressBound(static_cast<uLong>(plain.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
              static_cast<uLong>(plain.size()), 9);
    out.resize(n);
    return out;
}

std::string WithLength(std::int32_t n, std::string_view body) {
    std::string plain;
    // Writes n low byte first as its unsigned two's-complement bit pattern, so 3 becomes 03 00 00
    // 00 and -5 becomes FB FF FF FF.
    for (int i = 0; i < 4; ++i) plain += static_cast<char>((static_cast<std::uint32_t>(n) >> (8 * i)) & 0xFF);
    return plain.append(body);
}

TEST(CommonFunction, CompressedContainerRoundTripAndRejects) {
    const std::string payload = "{\"UD\":\"2.1\"}\r\n版本";
    const std::string file = PackCompressed(payload);
    auto back = UnpackCompressed(file);
    ASSERT_TRUE(back) << back.error;
    EXPECT_EQ(*back, payload);
    // The container is a single zlib stream over the length prefix and the payload, nothing
    // outside it.
    EXPECT_EQ(file, Deflate(WithLength(static_cast<std::int32_t>(payload.size()), payload)))
        << "the length sits inside the compressed stream";

    // Bytes beyond the stated length are dropped rather than refused.
    auto extra = UnpackCompressed(Deflate(WithLength(3, "abcdef")));
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, "abc") << "exactly N bytes";

    struct Bad { const char* why; std::string bytes; };
    // Each of these must fail: a stream zlib cannot inflate, a stream too short for the prefix, a
    // length of zero or below, and a length larger than the bytes that follow.
    const Bad bad[] = {
        {"empty file", ""},
        {"not zlib", "not zlib at all"},
        {"fewer than 4 bytes", Deflate("ab")},
        {"N = 0", Deflate(WithLength(0, ""))},
        {"N < 0", Deflate(WithLength(-5, "abc"))},
        {"fewer than N bytes", Deflate(WithLength(100, "abc"))},
        {"cut file", file.substr(0, file.size() / 2)},
    };
    for (const auto& b : bad) EXPECT_FALSE(UnpackCompressed(b.bytes)) << b.why;
}

}  // namespace
}  // namespace kv
