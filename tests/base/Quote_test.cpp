/*
 * Checks QuoteArg, QuoteArgAlways and BuildCommandLine against SplitCommandLine, so that every
 * tricky argument is read back exactly as written, and checks how BuildCmdCommandLine quotes for
 * the command interpreter and which arguments it refuses.
 */
#include "base/Quote.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Arguments that stress the quoting rules; shared with the Windows test that
// checks the same strings against the system's own parser.
const std::vector<std::string> kTrickyArgs = {
    "plain",
    "",
    "with blank",
    "tab\there",
    R"(C:\Program Files\Kelvarin\)",      // trailing backslash inside quotes
    R"(C:\dir\)",                         // trailing backslash, no blank
    R"(say "hi")",
    R"(\"already escaped\")",
    R"(a\\\"b)",
    R"(\\server\share\x y)",
    "\"",
    "\\",
    "\\\\",
    "中文 路径\\",
    "/dir:D:\\Tools",
    "x\"\"y",
};

TEST(Quote, QuoteArgTable) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {R"(C:\x y\)", R"("C:\x y\\")"},
        {R"(C:\x\)", R"(C:\x\)"},             // no blank, no quote: left alone
        {R"(a"b)", R"("a\"b")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\b)", R"(a\b)"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteArg(c.in), c.out) << c.in;
}

TEST(Quote, QuoteArgAlwaysQuotesAndReadsBack) {
    EXPECT_EQ(QuoteArgAlways("plain"), R"("plain")");
    EXPECT_EQ(QuoteArgAlways(R"(C:\x\)"), R"("C:\x\\")");
    for (const std::string& arg : kTrickyArgs)
        EXPECT_EQ(SplitCommandLine("p " + QuoteArgAlways(arg)), (std::vector<std::string>{"p", arg})) << arg;
}

TEST(Quote, SplitReadsBackWhatQuoteArgWrote) {
    const std::string line = BuildCommandLine(R"(C:\Program Files\tool.exe)", kTrickyArgs);
    std::vector<std::string> expected = {R"(C:\Program Files\tool.exe)"};
    expected.insert(expected.end(), kTrickyArgs.begin(), kTrickyArgs.end());
    EXPECT_EQ(SplitCommandLine(line), expected) << line;
}

TEST(Quote, SplitFollowsTheShellRules) {
    struct Case { const char* line; std::vector<std::string> args; };
    // The first token is the program name and takes backslashes literally; after it, 2n
    // backslashes before a quote give n, and 2n+1 give n plus a literal quote, as a\\\"b giving
    // a\"b shows.
    const std::vector<Case> cases = {
        {R"(prog a  b)", {"prog", "a", "b"}},
        {R"("C:\a b\p.exe" x)", {R"(C:\a b\p.exe)", "x"}},
        {R"(C:\a\"p x)", {R"(C:\a\"p)", "x"}},               // no escapes in the program name
        {R"(p a\\\"b "c d"e)", {"p", R"(a\"b)", "c de"}},
        {R"(p "a""b c")", {"p", R"(a"b)", "c"}},              // "" in quotes: literal quote, quotes end
        {R"(p """a""")", {"p", R"("a")"}},
        {R"(p a\\b\\ "c\\")", {"p", R"(a\\b\\)", R"(c\)"}},
        {"p \"\"", {"p", ""}},
        {"p \"unterminated arg", {"p", "unterminated arg"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
    EXPECT_EQ(SplitCommandLine("/runonce abc", false), (std::vector<std::string>{"/runonce", "abc"}));
}

TEST(Quote, CommandInterpreterForm) {
    auto ok = BuildCmdCommandLine(R"(C:\Windows\System32\cmd.exe)", R"(C:\Kel varin\Data\Bin\t.exe)",
                                  {"-x", R"(D:\a b\)"});
    ASSERT_TRUE(ok) << ok.error;
    // After /C the whole inner command gets one extra pair of quotes, wrapped around the already
    // quoted program and arguments.
    EXPECT_EQ(*ok, R"("C:\Windows\System32\cmd.exe" /C ""C:\Kel varin\Data\Bin\t.exe" -x "D:\a b\\"")");

    // Any argument holding one of these characters or a line break is refused, and the error text
    // must contain it.
    for (const char* bad : {"50%", "a!b", "x^y", "a&b", "a|b", "<in", ">out", "q\"", "line\nbreak"}) {
        auto r = BuildCmdCommandLine("cmd.exe", "t.exe", {"ok", bad});
        EXPECT_FALSE(r) << bad;
        EXPECT_NE(r.error.find(bad), std::string::npos) << "the refusal names the argument";
    }
    // The program path is checked the same way as the arguments.
    EXPECT_FALSE(BuildCmdCommandLine("cmd.exe", R"(C:\100%\t.exe)", {}));
}

}  // namespace
}  // namespace kv
