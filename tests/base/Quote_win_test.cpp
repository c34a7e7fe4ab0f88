// The quoting must be read back exactly by the system's own parser.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "base/Quote.h"
#include "base/Win.h"

namespace kv {
namespace {

// Runs the system parser on the line after converting it to UTF-16 and converts each argument
// back; a failed call gives an empty vector, which fails any comparison.
std::vector<std::string> SystemSplit(const std::string& line) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(ToWide(line).c_str(), &argc);
    std::vector<std::string> out;
    if (!argv) return out;
    for (int i = 0; i < argc; ++i) out.push_back(FromWide(argv[i]));
    LocalFree(argv);
    return out;
}

// Uses the shared tricky arguments plus a run of three quotes, and expects the system parser to
// return each one unchanged after the program path.
TEST(QuoteWin, SystemParserReadsBackQuotedArguments) {
    const std::vector<std::string> args = {
        "plain", "", "with blank", "tab\there", R"(C:\Program Files\Kelvarin\)", R"(C:\dir\)", R"(say "hi")",
        R"(\"already escaped\")", R"(a\\\"b)", R"(\\server\share\x y)", "\"", "\\", "\\\\", "中文 路径\\",
        "/dir:D:\\Tools", "x\"\"y", "\"\"\"",
    };
    const std::string line = BuildCommandLine(R"(C:\Program Files\tool.exe)", args);
    std::vector<std::string> expected = {R"(C:\Program Files\tool.exe)"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(SystemSplit(line), expected) << line;
}

TEST(QuoteWin, OurParserAgreesWithTheSystemOnOddInput) {
    const char* lines[] = {
        R"(p "a""b c")", R"(p """a""")", R"(p a\\\"b "c d"e)", R"(p a\\b\\ "c\\")", "p \"\"", "p \"x",
        R"(p """")", R"(p """"")", R"(p a"b"c)", R"(p "a\"" b)", R"(p \\\\"x y")", "p\t\ta", R"("C:\a b\p.exe" x)",
    };
    // Each odd line is split both ways and the results must match exactly, including how runs of
    // quotes and backslashes end an argument.
    for (const char* l : lines) EXPECT_EQ(SplitCommandLine(l), SystemSplit(l)) << l;
}

}  // namespace
}  // namespace kv
