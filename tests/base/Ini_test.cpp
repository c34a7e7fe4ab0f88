/*
 * Checks IniDocument in memory, with no disk access. It parses text through a given AnsiCodec and
 * looks values up by the rules the Windows profile API follows. Editing must rewrite only the
 * changed line; text that could not be read back is quoted or refused. It also covers deleting
 * keys and sections, detecting the encoding and writing it back. Each test parses bytes, edits
 * through Set or the Delete calls, then compares Serialize or Text with exact expected bytes, so
 * any change in how untouched lines are kept shows up here.
 */
#include "base/Ini.h"

#include <gtest/gtest.h>

#include "base/Text.h"

namespace kv {
namespace {

// No codec: the document treats ANSI bytes as Latin-1, a code page that
// cannot hold Chinese - exactly the situation that must upgrade a file.
const AnsiCodec kLatin1{};

// Parses with the Latin-1 fallback codec, the setting most tests need.
IniDocument ParseText(std::string_view text) { return IniDocument::Parse(text, kLatin1); }

// Builds UTF-16LE bytes with a BOM, low byte of each code unit first, so expected file bytes can
// be written as readable strings.
std::string Utf16Le(std::u16string_view s) {
    std::string out = "\xFF\xFE";
    for (const char16_t u : s) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

// A file as people and other programs leave it: comments, blank lines,
// odd spacing, mixed line endings, text before the first section, no final
// line break.
const std::string kFixture =
    "; Kelvarin settings\r\n"
    "stray line before any section\r\n"
    "\r\n"
    "[Setup]\r\n"
    "  Path = D:\\Images  \r\n"
    "Mode=2\n"
    "# hash comment\r\n"
    "Flag\r\n"
    "\r\n"
    "[ Net ]\r\n"
    "Server=\"  spaced  \"\r\n"
    "Quote='x'\r\n"
    "[broken\r\n"
    "mode=first\r\n"
    "Mode=second\r\n"
    "; tail comment\r\n"
    "[setup]\r\n"
    "Late=from duplicate section\r\n"
    "Mode=ignored duplicate\r\n"
    "Last=end";

TEST(IniDocument, ReadsLikeTheProfileApi) {
    const IniDocument doc = ParseText(kFixture);
    struct Case { const char* section; const char* key; std::optional<std::string> value; };
    // A duplicate [setup] section adds keys the first copy lacks but cannot override one it has.
    // Comments, stray text and an unterminated header are not keys.
    const Case cases[] = {
        {"Setup", "Path", "D:\\Images"},      // trimmed
        {"SETUP", "path", "D:\\Images"},      // names fold case
        {" Setup ", " Path ", "D:\\Images"},  // names trimmed
        {"Setup", "Mode", "2"},               // first section wins
        {"Setup", "Flag", ""},                // no '=' -> empty value
        {"Setup", "Late", "from duplicate section"},
        {"Net", "Server", "  spaced  "},      // one pair of quotes removed
        {"Net", "Quote", "x"},
        {"Net", "mode", "first"},             // first key wins
        {"setup", "Last", "end"},
        {"Setup", "# hash comment", std::nullopt},
        {"Setup", "stray line before any section", std::nullopt},
        {"broken", "mode", std::nullopt},     // "[broken" opens no section
        {"Missing", "Mode", std::nullopt},
        {"Setup", "Missing", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(doc.Get(c.section, c.key), c.value) << c.section << "/" << c.key;

    EXPECT_TRUE(doc.SectionExists("net"));
    EXPECT_FALSE(doc.SectionExists("broken"));
    EXPECT_TRUE(doc.KeyExists("setup", "FLAG"));
    // Each section is listed once, in its first spelling and trimmed. The duplicate copy and
    // "[broken" add no entries.
    EXPECT_EQ(doc.Sections(), (std::vector<std::string>{"Setup", "Net"}));
    // The keys after "[broken" still belong to Net, because that line opens no section.
    EXPECT_EQ(doc.Keys("Net"), (std::vector<std::string>{"Server", "Quote", "mode"}));
    // Keys from both copies of Setup are merged in file order, without repeats.
    EXPECT_EQ(doc.Keys("setup"), (std::vector<std::string>{"Path", "Mode", "Flag", "Late", "Last"}));
    const auto values = doc.Values("Net");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[2], (std::pair<std::string, std::string>{"mode", "first"}));
}

TEST(IniDocument, UntouchedDocumentSerialisesToTheSameBytes) {
    // With no edits, serialising in the detected ANSI encoding reproduces every byte, including
    // mixed line endings and the missing final break.
    EXPECT_EQ(ParseText(kFixture).Serialize(kLatin1), kFixture);
}

TEST(IniDocument, EditingOneKeyChangesOnlyThatLine) {
    struct Case { const char* section; const char* key; const char* value; std::string before; std::string after; };
    const Case cases[] = {
        {"setup", "PATH", "E:\\New", "  Path = D:\\Images  \r\n", "  Path = E:\\New\r\n"},
        {"Setup", "Mode", "3", "Mode=2\n", "Mode=3\n"},  // its own LF ending kept
        {"Setup", "Flag", "on", "Flag\r\n", "Flag=on\r\n"},
        {"Net", "Mode", "changed", "mode=first\r\n", "mode=changed\r\n"},  // the first one, its spelling
        {"SETUP", "Last", "x", "Last=end", "Last=x"},  // no final line break, none added
    };
    // Each case starts from a fresh parse, so the edits do not pile up. In the first case the
    // rewritten line keeps its indent and the spacing around '=' but drops the old trailing
    // spaces.
    for (const Case& c : cases) {
        IniDocument doc = ParseText(kFixture);
        ASSERT_TRUE(doc.Set(c.section, c.key, c.value).ok);
        std::string expected = kFixture;
        const std::size_t at = expected.find(c.before);
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, c.before.size(), c.after);
        EXPECT_EQ(doc.Serialize(kLatin1), expected) << c.key;
        EXPECT_EQ(doc.Get(c.section, c.key), c.value);
    }
}

TEST(IniDocument, NewKeysGoAfterTheSectionsLastKeyAndNewSectionsAtTheEnd) {
    IniDocument doc = ParseText(
        "[A]\r\n"
        "x=1\r\n"
        "; about B\r\n"
        "\r\n"
        "[B]\r\n"
        "y=2");
    // New keys go right after the section's last key, ahead of any comment or blank line that
    // follows it. B's last line had no break, so one is added before z=3, and the new section C is
    // preceded by a blank line.
    ASSERT_TRUE(doc.Set("a", "New", "n").ok);
    ASSERT_TRUE(doc.Set("B", "z", "3").ok);
    ASSERT_TRUE(doc.Set("C", "k", "v").ok);
    EXPECT_EQ(doc.Text(),
              "[A]\r\n"
              "x=1\r\n"
              "New=n\r\n"
              "; about B\r\n"
              "\r\n"
              "[B]\r\n"
              "y=2\r\n"
              "z=3\r\n"
              "\r\n"
              "[C]\r\n"
              "k=v\r\n");
}

TEST(IniDocument, ValuesThatTheReadTrimWouldChangeAreQuoted) {
    // Each value is set in an empty document, serialised and parsed again. Values with edge
    // spaces, quotes at either end, or a lone quote must come back unchanged, which depends on Set
    // quoting them.
    for (const std::string v : {"", "plain", " lead", "trail\t", "\"quoted\"", "'single'", "\"", "\"half",
                                "Kelvarin超级U盘装机工具", "a=b;c#d[e]"}) {
        IniDocument doc;
        ASSERT_TRUE(doc.Set("S", "K", v).ok) << v;
        const IniDocument reread = ParseText(doc.Serialize(kLatin1));
        EXPECT_EQ(reread.Get("S", "K"), v) << doc.Text();
    }
}

TEST(IniDocument, RefusesNamesAndValuesThatCannotBeReadBack) {
    struct Case { std::string section; std::string key; std::string value; };
    // Refused: an empty or blank section, ']' or a line break in a section, an empty key, '=' in a
    // key, a key starting with '[', ';' or '#', line breaks or a NUL in a value, and invalid UTF-8
    // anywhere.
    const Case cases[] = {
        {"", "k", "v"},      {"  ", "k", "v"},      {"a]b", "k", "v"},   {"a\nb", "k", "v"},
        {"s", "", "v"},      {"s", "a=b", "v"},     {"s", "[k", "v"},    {"s", ";k", "v"},
        {"s", "#k", "v"},    {"s", "k\rx", "v"},     {"s", "k", "line1\r\nline2"},
        {"s", "k", std::string("nul\0x", 5)},
        {"s\xFF", "k", "v"},  {"s", "k\xC3", "v"},   {"s", "k", "\xED\xA0\x80"},  // not UTF-8
    };
    for (const Case& c : cases) {
        IniDocument doc = ParseText(kFixture);
        const Status s = doc.Set(c.section, c.key, c.value);
        EXPECT_FALSE(s.ok) << c.section << "/" << c.key;
        EXPECT_FALSE(s.error.empty());
        // A refused Set leaves the document text unchanged.
        EXPECT_EQ(doc.Text(), kFixture);
    }
}

TEST(IniDocument, DeleteKeyRemovesEveryDuplicateAndNothingElse) {
    IniDocument doc = ParseText(kFixture);
    // The Mode lines in both copies of Setup go, so the later duplicate cannot surface; Net's mode
    // is in another section and stays.
    EXPECT_TRUE(doc.DeleteKey("SETUP", "mode"));
    EXPECT_FALSE(doc.KeyExists("Setup", "Mode"));  // the duplicate does not surface
    EXPECT_FALSE(doc.DeleteKey("Setup", "Mode"));
    EXPECT_FALSE(doc.DeleteKey("Nowhere", "Mode"));
    std::string expected = kFixture;
    for (const std::string line : {"Mode=2\n", "Mode=ignored duplicate\r\n"}) expected.erase(expected.find(line), line.size());
    EXPECT_EQ(doc.Text(), expected);
    EXPECT_EQ(doc.Get("Net", "Mode"), "first");
}

TEST(IniDocument, DeleteSectionRemovesEveryCopyUpToTheNextSection) {
    IniDocument doc = ParseText(kFixture);
    // Both copies of Setup go, each from its header up to the next header or the end. That also
    // takes Last=end, which leaves the tail comment as the final line.
    EXPECT_TRUE(doc.DeleteSection("setup"));
    EXPECT_FALSE(doc.SectionExists("Setup"));
    EXPECT_FALSE(doc.DeleteSection("Setup"));
    EXPECT_EQ(doc.Text(),
              "; Kelvarin settings\r\n"
              "stray line before any section\r\n"
              "\r\n"
              "[ Net ]\r\n"
              "Server=\"  spaced  \"\r\n"
              "Quote='x'\r\n"
              "[broken\r\n"
              "mode=first\r\n"
              "Mode=second\r\n"
              "; tail comment\r\n");
    EXPECT_EQ(doc.Get("Net", "Server"), "  spaced  ");
}

TEST(IniDocument, DetectsEncodingAndWritesItBack) {
    const std::string chinese = "Kelvarin超级U盘装机工具";
    struct Case { std::string bytes; IniEncoding encoding; std::string value; };
    // Detection looks for a BOM first, then for valid UTF-8 that has non-ASCII bytes; anything
    // else, pure ASCII included, counts as ANSI.
    const Case cases[] = {
        {Utf16Le(u"[S]\r\nK=Kelvarin超级U盘装机工具\r\n"), IniEncoding::Utf16LeBom, chinese},
        {"\xEF\xBB\xBF[S]\r\nK=" + chinese + "\r\n", IniEncoding::Utf8Bom, chinese},
        {"[S]\r\nK=" + chinese + "\r\n", IniEncoding::Utf8, chinese},
        {"[S]\r\nK=plain\r\n", IniEncoding::Ansi, "plain"},               // pure ASCII: ANSI
        {"[S]\r\nK=caf\xE9\r\n", IniEncoding::Ansi, "caf\xC3\xA9"},      // not UTF-8: ANSI (Latin-1 here)
    };
    for (const Case& c : cases) {
        IniDocument doc = IniDocument::Parse(c.bytes, kLatin1);
        EXPECT_EQ(doc.encoding(), c.encoding);
        EXPECT_EQ(doc.Get("S", "K"), c.value);
        // Serialising unchanged text gives back the exact input bytes in every encoding.
        EXPECT_EQ(doc.Serialize(kLatin1), c.bytes);
        // Latin-1 lacks this character, so in the ANSI cases the save must change encoding; the
        // reparsed document must still read both values.
        ASSERT_TRUE(doc.Set("S", "K2", "\xE2\x82\xAC").ok);  // euro sign
        const IniDocument reread = IniDocument::Parse(doc.Serialize(kLatin1), kLatin1);
        EXPECT_EQ(reread.Get("S", "K"), c.value);
        EXPECT_EQ(reread.Get("S", "K2"), "\xE2\x82\xAC");
    }
}

TEST(IniDocument, NewDocumentIsUtf16LeWithBomAndCrlf) {
    // Empty input has no encoding to keep, so the first save uses UTF-16LE with a BOM and CRLF
    // line ends.
    IniDocument doc = IniDocument::Parse("", kLatin1);
    ASSERT_TRUE(doc.Set("Setup", "Title", "超级").ok);
    EXPECT_EQ(doc.Serialize(kLatin1), Utf16Le(u"[Setup]\r\nTitle=超级\r\n"));
}

TEST(IniDocument, AnsiFileIsUpgradedOnlyWhenTheCodePageWouldLoseCharacters) {
    IniDocument doc = ParseText("[S]\r\nA=caf\xE9\r\n");
    ASSERT_TRUE(doc.Set("S", "B", "\xC3\xA0").ok);  // a-grave: Latin-1 holds it
    // The file stays ANSI while every character fits the codec, and the new character is written
    // as its single Latin-1 byte.
    EXPECT_EQ(doc.SaveEncoding(kLatin1), IniEncoding::Ansi);
    EXPECT_EQ(doc.Serialize(kLatin1), "[S]\r\nA=caf\xE9\r\nB=\xE0\r\n");

    ASSERT_TRUE(doc.Set("S", "C", "D:\\装机\\镜像").ok);
    // Chinese does not fit Latin-1, so the whole document, old lines included, is written as
    // UTF-16LE.
    EXPECT_EQ(doc.SaveEncoding(kLatin1), IniEncoding::Utf16LeBom);
    EXPECT_EQ(doc.Serialize(kLatin1), Utf16Le(u"[S]\r\nA=café\r\nB=à\r\nC=D:\\装机\\镜像\r\n"));
}

TEST(IniDocument, AnsiBytesThatLookLikeUtf8AreNotWrittenAsAnsi) {
    // "\xC3\xA9" in Latin-1 is two characters, but the bytes are valid UTF-8
    // for one: saved as ANSI the next read would see a different value.
    IniDocument doc = ParseText("[S]\r\nK=plain\r\n");
    const std::string two_chars = "\xC3\x83\xC2\xA9";
    ASSERT_TRUE(doc.Set("S", "K", two_chars).ok);
    // Latin-1 can hold both characters, yet SaveEncoding still picks UTF-16LE, so the reparsed
    // value equals what was set.
    EXPECT_EQ(doc.SaveEncoding(kLatin1), IniEncoding::Utf16LeBom);
    EXPECT_EQ(ParseText(doc.Serialize(kLatin1)).Get("S", "K"), two_chars);
}

TEST(IniDocument, TheAnsiCodecIsTheCallers) {
    // A toy double-byte code page: 0x81 0x40 is U+4E2D, everything else ASCII.
    AnsiCodec toy;
    // Turns each 0x81 0x40 pair into its UTF-8 bytes and copies every other byte unchanged.
    toy.to_utf8 = [](std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (static_cast<unsigned char>(s[i]) == 0x81 && i + 1 < s.size() && s[i + 1] == 0x40) {
                out += "\xE4\xB8\xAD";
                ++i;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    // The reverse mapping. The document converts only through these two functions, not through the
    // system code page.
    toy.from_utf8 = [](std::string_view s) {
        std::string out(s);
        for (std::size_t at; (at = out.find("\xE4\xB8\xAD")) != std::string::npos;) out.replace(at, 3, "\x81\x40");
        return out;
    };
    // 0x81 cannot start a UTF-8 sequence, so the input is ANSI and is decoded by the toy codec.
    IniDocument doc = IniDocument::Parse("[S]\r\nK=\x81\x40\r\n", toy);
    EXPECT_EQ(doc.encoding(), IniEncoding::Ansi);
    EXPECT_EQ(doc.Get("S", "K"), "\xE4\xB8\xAD");
    ASSERT_TRUE(doc.Set("S", "K", "\xE4\xB8\xAD\xE4\xB8\xAD").ok);
    // Both characters fit the toy code page, so the file stays ANSI, with one byte pair per
    // character.
    EXPECT_EQ(doc.Serialize(toy), "[S]\r\nK=\x81\x40\x81\x40\r\n");
}

TEST(IniDocument, MalformedBytesNeverBreakTheDocument) {
    // The odd trailing byte is read as a replacement character; it is neither dropped nor turned
    // into a parse failure.
    const std::string cut_utf16 = Utf16Le(u"[S]\r\nK=v") + "\x41";  // odd length
    IniDocument doc = IniDocument::Parse(cut_utf16, kLatin1);
    EXPECT_EQ(doc.encoding(), IniEncoding::Utf16LeBom);
    EXPECT_EQ(doc.Get("S", "K"), "v\xEF\xBF\xBD");
    // Text stays valid UTF-8 whatever bytes came in.
    EXPECT_TRUE(IsValidUtf8(doc.Text()));

    // Invalid bytes after a UTF-8 BOM also become the replacement character.
    const IniDocument bad_utf8 = IniDocument::Parse("\xEF\xBB\xBF[S]\r\nK=\xFF\r\n", kLatin1);
    EXPECT_EQ(bad_utf8.Get("S", "K"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kv
