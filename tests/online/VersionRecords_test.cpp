// The Data.dat document, Ver.ini and the marker name: what older files hold,
// what a second write changes, and what outside text may not do to a name.
#include <gtest/gtest.h>

#include <string>

#include "base/os/CommonFunction.h"
#include "online/VersionRecords.h"

namespace kv {
namespace {

// Two characters of code page 936 ("中文") and what they decode to: enough of
// an ANSI decoder to tell "decoded as ANSI" from "taken as UTF-8".
const std::string kGbk = "\xD6\xD0\xCE\xC4";
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
// Replaces every occurrence of kGbk with kUtf8 and leaves all other bytes alone, so decoding plain
// ASCII changes nothing; the loop ends because the replacement never contains the searched bytes.
std::string FakeAnsi(std::string_view bytes) {
    std::string out(bytes);
    for (std::size_t at; (at = out.find(kGbk)) != std::string::npos;) out.replace(at, kGbk.size(), kUtf8);
    return out;
}

// "\xFF\xFE" and the ASCII text as UTF-16LE.
std::string Utf16Le(std::string_view ascii) {
    // Right only for ASCII: each character is followed by a zero byte, so "ab" becomes the mark,
    // then 'a', 0, 'b', 0.
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Every read in this file goes through FakeAnsi as the ANSI decoder.
VersionRecordsDoc Read(std::string_view file_bytes) { return VersionRecordsDoc::FromFileBytes(file_bytes, FakeAnsi); }

// Records come back in call order, the soft name loses its outer spaces, and lookups ignore case,
// so "dos" finds "DOS".
TEST(VersionRecordsDoc, RoundTripThroughTheContainer) {
    VersionRecordsDoc doc;
    EXPECT_TRUE(doc.RecordVersion(5, "20240502"));
    EXPECT_TRUE(doc.RecordVersion(7, "20240504"));
    EXPECT_TRUE(doc.SetSoftSelected(" " + kUtf8 + "工具 ", true));
    EXPECT_TRUE(doc.SetSoftSelected("DOS", false));

    // ToFileBytes wraps the JSON in the compressed container; unpacking it gives compact JSON with
    // "ver", "update" and "soft" in that order.
    const std::string bytes = doc.ToFileBytes();
    const Result<std::string> payload = UnpackCompressed(bytes);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, R"({"ver":1,"update":[{"type":5,"ver":"20240502"},{"type":7,"ver":"20240504"}],)"
                        R"("soft":[{"name":")" + kUtf8 + R"(工具","selected":true},{"name":"DOS","selected":false}]})");

    const VersionRecordsDoc back = Read(bytes);
    EXPECT_EQ(back.Version(5), "20240502");
    EXPECT_EQ(back.Version(7), "20240504");
    EXPECT_EQ(back.Version(6), std::nullopt);
    EXPECT_EQ(back.SoftSelected(kUtf8 + "工具"), true);
    EXPECT_EQ(back.SoftSelected("dos"), false);
    EXPECT_EQ(back.ToFileBytes(), bytes) << "reading and writing again changes nothing";
}

TEST(VersionRecordsDoc, ReadsWhatOlderFilesHold) {
    struct Case {
        const char* what;
        std::string file;
        int type;
        std::optional<std::string> version;
        std::string soft;   // a soft name expected selected, or ""
    };
    // The second case has no container at all, so plain JSON bytes are read as they stand. In the
    // ANSI case the selection is stored as 1 and still reads as true, and the version keeps its
    // leading "v" before the decoded text.
    const Case cases[] = {
        {"the older plain array inside the container",
         PackCompressed(R"([{"type":5,"ver":"20200101"},{"type":6,"ver":"20200102"}])"), 6, "20200102", ""},
        {"the older plain array as the whole file", R"([{"type":4,"ver":"20190101"}])", 4, "20190101", ""},
        {"a type written as text, a version as a number", PackCompressed(R"([{"type":"8","ver":20210101}])"), 8,
         "20210101", ""},
        {"ANSI (code page 936) text", PackCompressed(R"({"ver":1,"update":[{"type":5,"ver":"v)" + kGbk +
                                                     R"("}],"soft":[{"name":")" + kGbk + R"(","selected":1}]})"),
         5, "v" + kUtf8, kUtf8},
        {"UTF-8 with a byte-order mark", PackCompressed("\xEF\xBB\xBF" R"({"update":[{"type":9,"ver":"x"}]})"), 9,
         "x", ""},
        {"UTF-16LE with a byte-order mark",
         PackCompressed(Utf16Le(R"([{"type":3,"ver":"q"}])")),
         3, "q", ""},
    };
    for (const Case& c : cases) {
        const VersionRecordsDoc doc = Read(c.file);
        EXPECT_EQ(doc.Version(c.type), c.version) << c.what;
        if (!c.soft.empty()) {
            EXPECT_EQ(doc.SoftSelected(c.soft), true) << c.what;
        }
    }
    // What was read from the older form is written in the current one.
    const Result<std::string> payload = UnpackCompressed(Read(cases[0].file).ToFileBytes());
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, R"({"ver":1,"update":[{"type":5,"ver":"20200101"},{"type":6,"ver":"20200102"}]})");
}

TEST(VersionRecordsDoc, AnUnreadableFileStartsANewDocument) {
    // Each case must yield an empty document: no bytes, bytes that are no container, broken JSON,
    // a top-level string or number, an empty payload, and a container cut to its first 12 bytes.
    const std::string cases[] = {
        "",
        "not a container",
        PackCompressed("{broken json"),
        PackCompressed("\"a string\""),
        PackCompressed("42"),
        PackCompressed(""),
        PackCompressed("{\"update\":17,\"soft\":\"x\"}").substr(0, 12),
    };
    for (const std::string& file : cases) {
        VersionRecordsDoc doc = Read(file);
        EXPECT_EQ(doc.Version(5), std::nullopt);
        EXPECT_TRUE(doc.RecordVersion(5, "1")) << "a new document takes records";
        // A record written after a failed read survives a round trip, so the fresh document is a
        // full one.
        EXPECT_EQ(Read(doc.ToFileBytes()).Version(5), "1");
    }
    // "update" and "soft" that are not lists are replaced, not crashed on.
    VersionRecordsDoc odd = Read(PackCompressed(R"({"update":17,"soft":"x"})"));
    EXPECT_TRUE(odd.RecordVersion(5, "1"));
    EXPECT_TRUE(odd.SetSoftSelected("a", true));
    EXPECT_EQ(odd.Version(5), "1");
}

TEST(VersionRecordsDoc, RecordVersionChangesOnlyWhatDiffers) {
    VersionRecordsDoc doc = Read(PackCompressed(
        R"({"ver":1,"note":"kept","update":[{"type":42,"ver":"z"},{"type":5,"ver":"a"},{"type":5,"ver":"dup"}]})"));
    EXPECT_TRUE(doc.RecordVersion(5, "a")) << "the duplicate of a damaged file is dropped";
    // once is the baseline that an equal record must leave byte for byte unchanged.
    const std::string once = doc.ToFileBytes();
    EXPECT_FALSE(doc.RecordVersion(5, "a")) << "the same version again is no change";
    EXPECT_EQ(doc.ToFileBytes(), once);

    EXPECT_TRUE(doc.RecordVersion(5, "b"));
    EXPECT_EQ(doc.Version(5), "b");
    EXPECT_TRUE(doc.RecordVersion(5, "")) << "an empty version removes the entry";
    EXPECT_EQ(doc.Version(5), std::nullopt);
    EXPECT_FALSE(doc.RecordVersion(5, "")) << "removing what is not there is no change";
    EXPECT_FALSE(doc.RecordVersion(6, ""));

    // After type 5 is removed, only the untouched key and entry remain, in their places.
    const Result<std::string> payload = UnpackCompressed(doc.ToFileBytes());
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, R"({"ver":1,"note":"kept","update":[{"type":42,"ver":"z"}]})")
        << "unknown keys and types stay as they were";
}

// SetSoftSelected returns true only when the stored choice changes; "  tools " matches "Tools"
// after trimming and case folding, so it is no change, while "TOOLS" set to false is.
TEST(VersionRecordsDoc, SetSoftSelectedReportsChanges) {
    VersionRecordsDoc doc;
    EXPECT_TRUE(doc.SetSoftSelected("Tools", true));
    EXPECT_FALSE(doc.SetSoftSelected("  tools ", true)) << "names are trimmed and compared without case";
    EXPECT_TRUE(doc.SetSoftSelected("TOOLS", false));
    EXPECT_FALSE(doc.SetSoftSelected("tools", false));
    EXPECT_EQ(doc.SoftSelected("Tools"), false);
    EXPECT_EQ(doc.SoftSelected("other"), std::nullopt);
    // An older entry that stored the choice as a number is rewritten once.
    VersionRecordsDoc old = Read(PackCompressed(R"({"soft":[{"name":"A","selected":1}]})"));
    EXPECT_EQ(old.SoftSelected("a"), true);
    // The numeric 1 already reads as true, yet this set reports a change because the entry is
    // rewritten; the repeat after that is no change.
    EXPECT_TRUE(old.SetSoftSelected("a", true));
    EXPECT_FALSE(old.SetSoftSelected("a", true));
}

// The result maps type to version. In the second case only " 4 = 1.0 " survives, trimmed to 4 and
// "1.0"; the section, comment, blank line, non-numeric key, keys 300 and -1 and the line without
// '=' are all dropped.
TEST(VersionList, ParsesVerIni) {
    struct Case {
        const char* what;
        std::string text;
        std::map<int, std::string> want;
    };
    const Case cases[] = {
        {"plain lines", "5=20240502\r\n7=20240504\r\n", {{5, "20240502"}, {7, "20240504"}}},
        {"a section, comments, blanks, junk", "[Ver]\n; note\n\n 4 = 1.0 \nx=1\n300=2\n-1=3\nnoequals\n",
         {{4, "1.0"}}},
        {"the first line of a type wins", "5=a\n5=b\n", {{5, "a"}}},
        {"ANSI text", "6=" + kGbk + "\n", {{6, kUtf8}}},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" "8=x\n", {{8, "x"}}},
        {"nothing", "", {}},
    };
    // ParseVersionList takes the same decoder the document reader uses.
    for (const Case& c : cases) EXPECT_EQ(ParseVersionList(c.text, FakeAnsi), c.want) << c.what;
}

// The name joins the parts as "Ver_", version, "_", tag, "_", date. Each refused part holds a path
// separator, a colon, a wildcard, a trailing dot or a quote; Windows forbids these characters in
// file names and strips a trailing dot.
TEST(VersionMarker, NameIsAPlainFileName) {
    const Result<std::string> ok = VersionMarkerName("1.0.0.1", "ABCD", "20240502");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "Ver_1.0.0.1_ABCD_20240502");
    const char* bad[][3] = {
        {"1.0", "..\\..\\x", "1"}, {"1.0", "a/b", "1"}, {"1.0", "t", "c:d"},
        {"1.0", "t", "v*"},        {"1.0", "t", "1."}, {"1.0", "t", "x\"y"},
    };
    for (const auto& parts : bad)
        EXPECT_FALSE(VersionMarkerName(parts[0], parts[1], parts[2])) << parts[1] << " " << parts[2];
    // Month and day are zero-padded: 2024, 5, 2 gives "20240502".
    EXPECT_EQ(FormatBuildDate(2024, 5, 2), "20240502");
}

}  // namespace
}  // namespace kv
