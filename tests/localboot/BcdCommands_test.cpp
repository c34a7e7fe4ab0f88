// The editor's command lines, character for character, and the rules that
// judge its answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Quote.h"
#include "localboot/BcdCommands.h"

namespace kv::bcd {
namespace {

// The editor path as passed to CommandBuilder; kE is the same path quoted, which is how every
// golden line begins.
constexpr char kEditor[] = R"(C:\Windows\system32\bcdedit.exe)";
const std::string kE = R"("C:\Windows\system32\bcdedit.exe")";

// One table row: a label printed on mismatch, the line that was built and the exact line expected.
struct Golden {
    const char* what;
    std::string actual;
    std::string expected;
};

TEST(BcdCommandLines, EveryOperationCharacterForCharacter) {
    // An empty store adds no /store part; the second builder's path holds a blank, so /store
    // carries it quoted.
    const CommandBuilder system(kEditor, "");
    const CommandBuilder file(kEditor, R"(D:\My Boot\BCD)");
    const std::string store = R"( /store "D:\My Boot\BCD")";
    // The rows pin these rules: an id with no title and no application gets /device, a named
    // well-known id does not, and an empty id gives none; set values are always quoted; export
    // never takes /store, even from a store builder.
    const std::vector<Golden> table = {
        {"copy, description with blanks and quotes", system.Copy("{current}", R"(Win 7 "副本")"),
         kE + R"( /copy {current} /d "Win 7 \"副本\"")"},
        {"copy into a store", file.Copy("{1C047ABA-C8FA-4A4D-9D84-E6933E246AE4}", "PE"),
         kE + store + R"( /copy {1C047ABA-C8FA-4A4D-9D84-E6933E246AE4} /d "PE")"},
        {"create a loader entry, description ending in a backslash",
         file.Create(kLocalModeEntry, R"(Kelvarin PE\)", "OSLOADER"),
         kE + store + R"( /create {287B6FE4-E934-4199-A32E-DAB43F1AF9ED} /d "Kelvarin PE\\" /application OSLOADER)"},
        {"create the ramdisk options: the id, then /device", system.Create(kRamdiskOptions, "", ""),
         kE + R"( /create {2CA8B68D-4E8B-41FB-841C-A4E3D2659E0D} /device)"},
        {"create a boot-sector entry with a new id", system.Create("", "启动 Kelvarin", "BOOTSECTOR"),
         kE + R"( /create /d "启动 Kelvarin" /application BOOTSECTOR)"},
        {"a named well-known id gets no /device", system.Create("{ramdiskoptions}", "Ramdisk", ""),
         kE + R"( /create {ramdiskoptions} /d "Ramdisk")"},
        {"default", system.SetDefault(kLocalModeEntry), kE + R"( /default {287B6FE4-E934-4199-A32E-DAB43F1AF9ED})"},
        {"delete", file.Delete(kRamdiskOptions), kE + store + R"( /delete {2CA8B68D-4E8B-41FB-841C-A4E3D2659E0D})"},
        {"delete a value", file.DeleteValue(kPEStoreEntry, "locale"),
         kE + store + R"( /deletevalue {1C047ABA-C8FA-4A4D-9D84-E6933E246AE4} locale)"},
        {"set: the value always quoted", system.SetValue("{bootmgr}", "nointegritychecks", "Yes"),
         kE + R"( /set {bootmgr} nointegritychecks "Yes")"},
        {"set a ramdisk device",
         system.SetValue(kLocalModeEntry, "device", R"(ramdisk=[D:]\VODU\10PE64.wim,{2CA8B68D-4E8B-41FB-841C-A4E3D2659E0D})"),
         kE + R"( /set {287B6FE4-E934-4199-A32E-DAB43F1AF9ED} device "ramdisk=[D:]\VODU\10PE64.wim,{2CA8B68D-4E8B-41FB-841C-A4E3D2659E0D}")"},
        {"set a value that is a lone backslash", system.SetValue(kLocalModeEntry, "path", R"(\)"),
         kE + R"( /set {287B6FE4-E934-4199-A32E-DAB43F1AF9ED} path "\\")"},
        {"set a description with quotes and a trailing backslash",
         file.SetValue(kLocalModeEntry, "description", R"(My "PE" \)"),
         kE + store + R"( /set {287B6FE4-E934-4199-A32E-DAB43F1AF9ED} description "My \"PE\" \\")"},
        {"display order", system.AddLast(kLocalModeEntry),
         kE + R"( /displayorder {287B6FE4-E934-4199-A32E-DAB43F1AF9ED} /addlast)"},
        {"timeout", system.Timeout(5), kE + " /timeout 5"},
        {"the longest timeout", file.Timeout(255), kE + store + " /timeout 255"},
        {"plain listing", system.Enumerate(false, false), kE},
        {"all", system.Enumerate(true, false), kE + " /enum all"},
        {"verbose", file.Enumerate(false, true), kE + store + " /v"},
        {"all, verbose", file.Enumerate(true, true), kE + store + " /enum all /v"},
        {"export: never a store option", file.Export(R"(D:\Back up\BCD.bak)"),
         kE + R"( /export "D:\Back up\BCD.bak")"},
    };
    // Streaming g.what makes a failing row say which case it is.
    for (const Golden& g : table) EXPECT_EQ(g.actual, g.expected) << g.what;
}

// Whatever the user types as a title, the editor receives exactly that
// title as one argument, and the store path as another.
TEST(BcdCommandLines, TextsArriveAsOneArgumentUnchanged) {
    const std::vector<std::string> texts = {
        "Kelvarin_WinPE", "启动Kelvarin本地模式 https://x.example/a b", R"(ends in \)", R"(ends in \\)",
        R"(a "quoted" word)", R"(back\"slash quote)", R"(\\server\share\)", " outer blanks ", ""};
    // The store ends in a backslash and holds a blank, so its closing quote must survive the round
    // trip.
    const std::string store = R"(E:\boot dir\)";
    for (const std::string& text : texts) {
        const CommandBuilder b(kEditor, store);
        // Copy splits into seven arguments: editor, /store, store, /copy, {current}, /d and text;
        // the text must come last and unchanged.
        const std::vector<std::string> copy = SplitCommandLine(b.Copy("{current}", text));
        ASSERT_EQ(copy.size(), 7u) << text;
        EXPECT_EQ(copy[0], kEditor);
        EXPECT_EQ(copy[1], "/store");
        EXPECT_EQ(copy[2], store);
        EXPECT_EQ(copy[6], text);
        // Set also gives seven: editor, /store, store, /set, id, description and text.
        const std::vector<std::string> set = SplitCommandLine(b.SetValue(kLocalModeEntry, "description", text));
        ASSERT_EQ(set.size(), 7u) << text;
        EXPECT_EQ(set[6], text);
        // Export gives three, editor, /export and path, with no /store; an empty text is replaced
        // by "x" here.
        const std::vector<std::string> exported = SplitCommandLine(b.Export(text.empty() ? "x" : text));
        ASSERT_EQ(exported.size(), 3u) << text;
        EXPECT_EQ(exported[2], text.empty() ? "x" : text);
    }
}

TEST(BcdCommandLines, QuoteAlwaysQuotesEvenPlainWords) {
    // Quotes even a value with no blank: "Yes" becomes "\"Yes\"" and an empty value becomes
    // "\"\"".
    EXPECT_EQ(QuoteAlways("Yes"), "\"Yes\"");
    EXPECT_EQ(QuoteAlways(""), "\"\"");
    EXPECT_EQ(QuoteAlways(R"(C:\)"), R"("C:\\")");
    EXPECT_EQ(QuoteAlways(R"(a\b)"), R"("a\b")");
    // For a value with a blank, it gives the same result as QuoteArg.
    EXPECT_EQ(QuoteAlways("a b"), QuoteArg("a b"));
}

struct OutputCase {
    const char* output;
    bool ok;
    const char* last_line;
};

TEST(BcdOutputRule, OneLineIsSuccessMoreIsFailureWithTheLastLine) {
    // Blank lines and outer spaces are dropped; exactly one line left is success with an empty
    // last_line, none is failure with an empty one, and more is failure carrying the last; a bare
    // \n splits too, so "first\nsecond" fails with "second".
    const OutputCase cases[] = {
        {"The operation completed successfully.\r\n", true, ""},
        {"\r\n  The entry {8a1d2c3e-0000-4000-8000-000000000001} was successfully created.  \r\n\r\n", true, ""},
        {"", false, ""},
        {" \r\n\r\n", false, ""},
        {"An error occurred while attempting to reference the specified entry.\r\n"
         "The system cannot find the file specified.\r\n",
         false, "The system cannot find the file specified."},
        {"The element data type specified is not recognized, or does not apply to the\r\nspecified entry.\r\n"
         "Run \"bcdedit /?\" for command line assistance.\r\nElement not found.\r\n",
         false, "Element not found."},
        {"first\nsecond", false, "second"},
    };
    for (const OutputCase& c : cases) {
        const Verdict v = CheckOutput(c.output);
        EXPECT_EQ(v.ok, c.ok) << c.output;
        EXPECT_EQ(v.last_line, c.last_line) << c.output;
    }
}

TEST(BcdOutputRule, TheNewIdentifierIsCutFromTheAnswer) {
    // The first {...} in the answer is taken, wherever it stands in the sentence.
    EXPECT_EQ(CutIdentifier("The entry {8a1d2c3e-1111-4000-8000-000000000001} was successfully created.\r\n"),
              "{8a1d2c3e-1111-4000-8000-000000000001}");
    EXPECT_EQ(CutIdentifier("The entry was successfully copied to {0c1e2f3a-2222-4000-8000-000000000002}.\r\n"),
              "{0c1e2f3a-2222-4000-8000-000000000002}");
    EXPECT_EQ(CutIdentifier("The operation completed successfully."), "");
    // An opening brace with no closing one gives an empty result.
    EXPECT_EQ(CutIdentifier("a { without end"), "");
    // A closing brace before any opening one is skipped, and only the first pair is returned: {x},
    // not {y}.
    EXPECT_EQ(CutIdentifier("} before {x} and {y}"), "{x}");
}

TEST(BcdIdentifiers, TheProtectedOnesAreKnownInEveryCase) {
    // Letter case and outer blanks are ignored, so " {Default} " counts as protected.
    for (const char* id : {"{bootmgr}", "{CURRENT}", " {Default} ", "{9DEA862C-5CDD-4E70-ACC1-F32B344D4795}"})
        EXPECT_TRUE(IsProtectedIdentifier(id)) << id;
    // An id without braces is not protected, and neither is an empty text or an unlisted braced
    // name.
    for (const char* id : {"{287b6fe4-e934-4199-a32e-dab43f1af9ed}", "{memdiag}", "", "bootmgr"})
        EXPECT_FALSE(IsProtectedIdentifier(id)) << id;
    EXPECT_TRUE(IsGuidIdentifier("{287b6fe4-e934-4199-a32e-dab43f1af9ed}"));
    EXPECT_TRUE(IsGuidIdentifier(kRamdiskOptions));
    // A GUID id needs its braces, only hex digits (the final g fails) and dashes in 8-4-4-4-12
    // groups (the moved dash fails).
    for (const char* id : {"{current}", "287b6fe4-e934-4199-a32e-dab43f1af9ed", "{287b6fe4-e934-4199-a32e-dab43f1af9eg}",
                           "{287b6fe4e934-4199-a32e-dab43f1af9ed-}"})
        EXPECT_FALSE(IsGuidIdentifier(id)) << id;
}

}  // namespace
}  // namespace kv::bcd
