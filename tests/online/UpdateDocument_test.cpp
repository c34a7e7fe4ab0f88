// The update document read leniently, and the small decisions around it.
#include <gtest/gtest.h>

#include <string>

#include "online/UpdateDocument.h"

namespace kv {
namespace {

// Checks ParseUpdateDocument, which reads the update document leniently: booleans and numbers may
// come as JSON values or as text, unreadable values fall back to defaults, out-of-range values are
// clamped or dropped, and only a complete JSON object is accepted. The remaining tests cover the
// helpers around the document: DocumentTimeToFileTime, which takes a day count or a seconds count,
// TagMask, ResolveUrlFallback, and DocumentAttempts, which lists the addresses asked for the
// document in order.
TEST(UpdateDocument, EnableAndNumbersAreReadFromTextToo) {
    const struct {
        const char* json;
        bool enable;
        int default_mode;  // -1: absent
    } cases[] = {
        {R"({})", true, -1},
        {R"({"enable":"false"})", false, -1},
        {R"({"enable":"FALSE","DefaultMode":"1"})", false, 1},
        {R"({"enable":"0"})", false, -1},
        {R"({"enable":false})", false, -1},
        {R"({"enable":"true","DefaultMode":2})", true, 2},
        {R"({"enable":1})", true, -1},
        {R"({"enable":"maybe"})", true, -1},   // unreadable: the default
        {R"({"enable":null,"DefaultMode":"x"})", true, -1},
        {R"({"DefaultMode":300})", true, -1},  // not a byte
    };
    // Every case must parse; only the enable flag and DefaultMode differ.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Result<UpdateDocument> doc = ParseUpdateDocument(c.json);
        ASSERT_TRUE(doc) << doc.error;
        EXPECT_EQ(doc->enable, c.enable);
        // An absent or unusable DefaultMode gives no value, shown as -1.
        EXPECT_EQ(doc->default_mode.value_or(-1), c.default_mode);
    }
}

TEST(UpdateDocument, NotAnObjectFails) {
    // Empty text, an array, a string, an unfinished object, a number, and an object followed by
    // extra text.
    for (const char* text : {"", "[]", "\"x\"", "{", "12", "{\"a\":1}}"}) {
        EXPECT_FALSE(ParseUpdateDocument(text)) << text;
    }
}

TEST(UpdateDocument, ItemsBranchesAndTheProgramUpdate) {
    // Mixes numbers and text for the same fields, includes an item of unknown type and an array
    // entry that is not an object.
    const char* json = R"({
      "os":"os.json","enabledos":"1","soft":"https://x.example/soft.json",
      "update":{"name":"Kelvarin","ver":"2.0.0.1","url":"Kelvarin.7z","silent":"true","filehash":"AB","hash":"CD",
                "filetime":45000.5,"history":"notes"},
      "basic":[{"type":1,"tags":"02","name":"Data\\Bin\\a.exe","hash":"11","size":"42","ver":"1.2","url":"a.exe",
                "time":1700000000,"history":"h"},
               {"type":"2","tags":"1","name":"Set","dir":"Data\\File","url":"set.7z","hash":"22",
                "file":[{"name":"x.bin","hash":"33","size":7},{"name":"old.bin","delete":"true"}]},
               {"type":3,"tags":"0","name":"odd"},
               "not an object"],
      "branch":[{"name":"Main","Info":"i","UDSize":"512","EFISize":100,"type":"Basic","history":"bh",
                 "file":[{"type":1,"tags":"1","name":"b.bin"}]},
                {"name":"Other","UDSize":-4,"EFISize":70000}]
    })";
    const Result<UpdateDocument> doc = ParseUpdateDocument(json);
    ASSERT_TRUE(doc) << doc.error;
    EXPECT_EQ(doc->os, "os.json");
    EXPECT_TRUE(doc->enabled_os);
    ASSERT_TRUE(doc->update);
    EXPECT_EQ(doc->update->ver, "2.0.0.1");
    EXPECT_TRUE(doc->update->silent);
    EXPECT_EQ(doc->update->file_hash, "AB");
    EXPECT_EQ(doc->update->file_time, DocumentTimeToFileTime(45000.5));
    ASSERT_TRUE(doc->has_basic);
    // The entry that is not an object is dropped, leaving three items.
    ASSERT_EQ(doc->basic.size(), 3u);
    const UpdateFileItem& one = doc->basic[0];
    EXPECT_EQ(one.type, UpdateItemType::SingleFile);
    // Tags "02" set bits 0 and 2, giving 0b101.
    EXPECT_EQ(one.tags, 0b101);
    ASSERT_EQ(one.files.size(), 1u);
    // A single file's name and size are kept as its only file entry.
    EXPECT_EQ(one.files[0].name, "Data\\Bin\\a.exe");
    EXPECT_EQ(one.files[0].size, 42);
    EXPECT_EQ(one.files[0].ver, "1.2");
    EXPECT_EQ(one.time, DocumentTimeToFileTime(1700000000));
    const UpdateFileItem& set = doc->basic[1];
    EXPECT_EQ(set.type, UpdateItemType::FileSet);
    EXPECT_EQ(set.dir, "Data\\File");
    ASSERT_EQ(set.files.size(), 2u);
    EXPECT_EQ(set.files[0].size, 7);
    EXPECT_TRUE(set.files[1].remove);
    // A deletion entry without a size reports -1.
    EXPECT_EQ(set.files[1].size, -1);
    EXPECT_EQ(doc->basic[2].type, UpdateItemType::Unknown);
    ASSERT_EQ(doc->branches.size(), 2u);
    EXPECT_EQ(doc->branches[0].ud_size_mb, 512);
    EXPECT_EQ(doc->branches[0].efi_size_mb, 100);
    EXPECT_EQ(doc->branches[0].files.size(), 1u);
    // Branch sizes are clamped: -4 becomes 0 and 70000 becomes 65535.
    EXPECT_EQ(doc->branches[1].ud_size_mb, 0);
    EXPECT_EQ(doc->branches[1].efi_size_mb, 65535);
}

TEST(UpdateDocument, TimesInBothEncodings) {
    // Ticks, in units of 100 ns, for 1970-01-01.
    constexpr std::int64_t kUnix1970 = 116444736000000000;
    const struct {
        double value;
        std::int64_t ticks;
    } cases[] = {
        {0, 0},
        {-5, 0},
        {25569.0, kUnix1970},                             // 1970-01-01 as a day count
        {25569.5, kUnix1970 + 432000000000},              // noon that day
        {2000000.0, kUnix1970 + 20000000000000},          // seconds from here on
        {1700000000.0, kUnix1970 + 17000000000000000},
    };
    // Zero and negative values give 0. Small values count days and larger ones seconds: half a day
    // is 43200 s, or 432000000000 ticks, and 2000000 s is 20000000000000 ticks.
    for (const auto& c : cases) EXPECT_EQ(DocumentTimeToFileTime(c.value), c.ticks) << c.value;
}

TEST(UpdateDocument, TagsUrlsAndAttempts) {
    EXPECT_EQ(TagMask(""), 0);
    // Only digits 0 to 7 set bits; 8, 9 and other characters are ignored, so at most 0xFF.
    EXPECT_EQ(TagMask("0123456789x"), 0xFF);
    // Digits 1 and 6 set bits 1 and 6.
    EXPECT_EQ(TagMask("16"), 0b1000010);
    // The document's folder is kept and only the part after the last "/" is appended, so
    // "../files/" is dropped.
    EXPECT_EQ(ResolveUrlFallback("http://h/v1/update.json", "../files/a.7z"), "http://h/v1/a.7z");
    EXPECT_EQ(ResolveUrlFallback("http://h/v1/update.json", "a.7z"), "http://h/v1/a.7z");

    auto urls = [](const char* channel) {
        std::vector<std::string> out;
        // The primary is given without a trailing slash; the expected addresses show it is joined
        // to the path all the same.
        for (const DocumentAttempt& a : DocumentAttempts("https://p:99", "http://f:88/", channel)) out.push_back(a.url);
        return out;
    };
    EXPECT_EQ(urls("qd7"), (std::vector<std::string>{"https://p:99/v1_qd7/update.json", "https://p:99/v1/update.json",
                                                     "http://f:88/v1/update.json"}));
    // Without a channel the primary's plain path is simply asked again.
    EXPECT_EQ(urls(""), (std::vector<std::string>{"https://p:99/v1/update.json", "https://p:99/v1/update.json",
                                                  "http://f:88/v1/update.json"}));
}

}  // namespace
}  // namespace kv
