/*
 * Checks the hash-list document on its own, with no disk involved. It covers the fingerprint
 * sampling plan as (offset, length) pairs, and case-insensitive keys that keep the last spelling
 * written. It also covers parsing that accepts blank lines and bare LF endings, and serialization
 * that sorts entries with CRLF endings behind a three-byte header.
 */
#include "shell/HashList.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(HashList, FingerprintSamplingPlan) {
    using Plan = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
    // Even a zero-length file gets one 65536-byte sample at offset 0, so the plan is never empty.
    EXPECT_EQ(FingerprintPlan(0), (Plan{{0, 65536}})) << "an empty file: one sample of nothing";
    EXPECT_EQ(FingerprintPlan(100), (Plan{{0, 65536}}));
    EXPECT_EQ(FingerprintPlan(65536), (Plan{{0, 65536}}));
    // With three blocks the spacing is (200000 - 65536) / 2 = 67232, so the third block starts at
    // 134464 and ends exactly at the file's end.
    EXPECT_EQ(FingerprintPlan(200000), (Plan{{0, 65536}, {67232, 65536}, {134464, 65536}}));
    EXPECT_EQ(134464u + 65536u, 200000u) << "the last block ends at the end of the file";
    // Every case here fits a count of size / 65536 blocks, at least one and at most eight. The
    // spacing is (size - 65536) / (count - 1), rounded down: 10420224 / 7 = 1488603.4 becomes
    // 1488603.
    const Plan big = FingerprintPlan(10485760);
    ASSERT_EQ(big.size(), 8u);
    EXPECT_EQ(big[1].first - big[0].first, 1488603u) << "block starts 1488603 bytes apart";
    EXPECT_EQ(big.back().first, 10420221u);
    // Rounding the spacing down puts the last start at 7 * 1488603 = 10420221. That leaves 3 bytes
    // past the last block.
    EXPECT_EQ(10485760u - (big.back().first + 65536u), 3u) << "the final 3 bytes stay unread";
    // 524287 / 65536 is just under 8, so it gives seven blocks; one byte more reaches eight.
    EXPECT_EQ(FingerprintPlan(524287).size(), 7u);
    EXPECT_EQ(FingerprintPlan(524288).size(), 8u);
}

TEST(HashList, SetKeepsTheFileSortedAndExact) {
    HashListDoc list;
    list.Set(R"(Data\File\UD.7z)", "22222222222222222222222222222222");
    list.Set(R"(Data\Bin\7za.dll)", "11111111111111111111111111111111");
    // Keys compare without case, so this overwrites the first 7za.dll entry. The key's spelling
    // also changes to the one written last.
    list.Set(R"(data\bin\7ZA.dll)", "33333333333333333333333333333333");  // same entry; last spelling written
    // Serialization sorts without case, so "data\bin" comes before "Data\File" (b before f).
    EXPECT_EQ(list.Serialize(), "\xEF\xBB\xBF"
                                "data\\bin\\7ZA.dll=33333333333333333333333333333333\r\n"
                                "Data\\File\\UD.7z=22222222222222222222222222222222\r\n");
    // An empty value removes the entry instead of storing an empty hash.
    list.Set(R"(Data\File\UD.7z)", "");
    EXPECT_FALSE(list.Has(R"(DATA\FILE\UD.7Z)"));
    EXPECT_EQ(list.Get(R"(Data\Bin\7za.dll)"), "33333333333333333333333333333333");
}

TEST(HashList, ParseToleratesHandEditsAndRoundTrips) {
    // Blank lines, a bare LF ending and a value with its own braces and quotes all parse. Only the
    // first '=' divides the key from the value.
    const std::string file = "\xEF\xBB\xBF\r\n\r\nB=2\nA=1\r\nBranch={\"a\":1}\r\n\r\n";
    HashListDoc list = HashListDoc::Parse(file);
    EXPECT_EQ(list.Get("a"), "1");
    EXPECT_EQ(list.Get("branch"), "{\"a\":1}");
    // Parsing keeps the file's order; sorting happens only when the list is serialized after a
    // change.
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"B", "A", "Branch"})) << "order as read until a change";
    list.Set("C", "3");
    const std::string again = list.Serialize();
    EXPECT_EQ(again, "\xEF\xBB\xBF" "A=1\r\nB=2\r\nBranch={\"a\":1}\r\nC=3\r\n");
    // A second parse and serialize gives the same bytes, so rewriting an unchanged file does not
    // alter it.
    EXPECT_EQ(HashListDoc::Parse(again).Serialize(), again);
    EXPECT_TRUE(HashListDoc::Parse("").Empty());
    // A file holding only the header parses to an empty list, just as an empty string does.
    EXPECT_TRUE(HashListDoc::Parse("\xEF\xBB\xBF").Empty());
}

}  // namespace
}  // namespace kv
