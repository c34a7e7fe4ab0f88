// The ISO builder's and the image mounter's command lines, the rule that
// judges both, and the ISO signature test over bytes.
#include "localboot/IsoCommands.h"

#include <gtest/gtest.h>

#include <string>

#include "base/Quote.h"

namespace kv {
namespace {

// The space and the Chinese folder name force every path to be quoted. kDir ends in a backslash,
// so file names are appended to it directly.
constexpr char kTool[] = R"(C:\Program Files\Kelvarin 工具\Data\Bin\Oscdimg\oscdimg_amd64.exe)";
constexpr char kDir[] = R"(C:\Program Files\Kelvarin 工具\Data\Bin\Oscdimg\)";

// Each case pairs a built command line with the exact text expected. The BIOS case shows that a
// trailing backslash on the source is dropped and that an empty label still gives -l"".
TEST(IsoCommands, GoldenCommandLinesOfTheBuilderAndTheMounter) {
    const std::string grldr = std::string(kDir) + "grldr";
    const std::string etfs = std::string(kDir) + "etfsboot.com";
    const std::string efisys = std::string(kDir) + "efisys.bin";
    // what labels a failing case in the test output, line holds what the builder produced, and
    // expected holds the golden text.
    struct Case {
        const char* what;
        std::string line;
        const char* expected;
    } cases[] = {
        {"BIOS, empty label, source with a trailing backslash",
         OscdimgBiosCommand(kTool, grldr, {R"(C:\Temp\kv 1\BIOS\NT5\)", R"(C:\Temp\kv 1\DUAL\VODU\03PE.iso)", ""}),
         R"("C:\Program Files\Kelvarin 工具\Data\Bin\Oscdimg\oscdimg_amd64.exe" -m -o -h -n )"
         R"(-b"C:\Program Files\Kelvarin 工具\Data\Bin\Oscdimg\grldr" -l"" "C:\Temp\kv 1\BIOS\NT5" )"
         R"("C:\Temp\kv 1\DUAL\VODU\03PE.iso")"},
        {"UDF",
         OscdimgUdfCommand(kTool, etfs, {R"(D:\镜像 源)", R"(D:\输出 目录\win.iso)", "WIN10"}),
         R"("C:\Program Files\Kelvarin 工具\Data\Bin\Oscdimg\oscdimg_amd64.exe" -m -o -h -u1 -udfver102 )"
         R"(-b"C:\Program Files\Kelvarin 工具\Data\Bin\Oscdimg\etfsboot.com" -l"WIN10" "D:\镜像 源" )"
         R"("D:\输出 目录\win.iso")"},
        {"BIOS and UEFI, Chinese label",
         OscdimgDualCommand(kTool, R"(C:\Temp\kv 1\grldr_cd.bin)", efisys,
                            {R"(C:\Temp\kv 1\DUAL)", R"(E:\我的 ISO\Kelvarin.iso.part)", "KelvarinU盘"}),
         R"("C:\Program Files\Kelvarin 工具\Data\Bin\Oscdimg\oscdimg_amd64.exe" -h -m -o -d -g -c -n )"
         R"(-bootdata:2#p0,e,b"C:\Temp\kv 1\grldr_cd.bin"#pEF,e,b"C:\Program Files\Kelvarin 工具\Data\Bin\Oscdimg\efisys.bin" )"
         R"(-l"KelvarinU盘" "C:\Temp\kv 1\DUAL" "E:\我的 ISO\Kelvarin.iso.part")"},
        {"mount",
         OsfMountMountCommand(R"(C:\Users\张 三\Temp\kv\OSFMount.com)", R"(D:\系统 镜像\win10.iso)", "M:"),
         R"("C:\Users\张 三\Temp\kv\OSFMount.com" -a -t file -f "D:\系统 镜像\win10.iso" -m M:)"},
        {"unmount", OsfMountUnmountCommand(R"(C:\Users\张 三\Temp\kv\OSFMount.com)", "M:"),
         R"("C:\Users\张 三\Temp\kv\OSFMount.com" -D -m M:)"},
    };
    // Every line must match byte for byte, including the order of switches and where quotes go.
    for (const Case& c : cases) EXPECT_EQ(c.line, c.expected) << c.what;
}

// The quotes and trailing backslashes in the paths and the label test whether the quoting survives
// a round trip through SplitCommandLine.
TEST(IsoCommands, ArgumentsArriveWholeAsTheToolSplitsThem) {
    // A label or path with a quote or a trailing backslash still reaches the
    // builder as one argument, exactly.
    const std::string line = OscdimgBiosCommand(kTool, R"(C:\a "b"\grldr)", {R"(C:\src "x"\)", R"(C:\o\a b.iso)", R"(say "hi"\)"});
    const std::vector<std::string> args = SplitCommandLine(line);
    // There are nine arguments: the program, -m, -o, -h, -n, the -b boot file, the -l label, the
    // source and the image.
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[0], kTool);
    // The quotes inside the boot path come back as literal characters, and the -b prefix stays
    // joined to the path in one argument.
    EXPECT_EQ(args[5], R"(-bC:\a "b"\grldr)");
    // The label keeps its trailing backslash, unlike the source on the next line.
    EXPECT_EQ(args[6], R"(-lsay "hi"\)");
    // The source loses its trailing backslash, as in the golden BIOS case.
    EXPECT_EQ(args[7], R"(C:\src "x")");
    EXPECT_EQ(args[8], R"(C:\o\a b.iso)");
}

// In these cases a line counts as "done." only after trimming spaces, in any letter case, and with
// nothing else on it. "Done" without the dot, "Not Done." and "Done. 0 errors" all fail, and so
// does empty output.
TEST(IsoCommands, OnlyADoneLineMeansSuccess) {
    struct Case {
        const char* output;
        bool done;
    } cases[] = {
        {"Scanning source tree\r\nWriting 12 files\r\nDone.\r\n", true},
        {"  done.  \n", true},
        {"DONE.", true},
        {"Done", false},
        {"Not Done.", false},
        {"Done. 0 errors", false},
        {"Error 5: Access is denied.\r\n", false},
        {"", false},
    };
    // The output is printed in brackets so that leading and trailing whitespace shows in a failure
    // message.
    for (const Case& c : cases) EXPECT_EQ(OutputSaysDone(c.output), c.done) << "[" << c.output << "]";
}

}  // namespace
}  // namespace kv
