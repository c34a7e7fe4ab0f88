// TFbinstClass with the tool's run replaced by a script: the exact command
// line of every operation (paths and names with blanks, "&", "%", Chinese
// characters, quotes and trailing backslashes arrive quoted: the tool is run
// directly, never through cmd), the success rule of each, the repair of a
// corrupted area record inside a read, the retries of the raw format, the
// lock refusal, and that nothing runs for a tool that fails its hash test or
// a stick that is no longer the checked one. The target is a real
// CheckedTarget of a stick in the disk-image world.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/Quote.h"
#include "base/Text.h"
#include "usbmaker/FbinstClass.h"
#include "usbmaker/FbinstRig.h"

namespace kv {
namespace {

// A bin folder with blanks, "&", "%" and non-ASCII characters, so every command line must quote it
// correctly.
constexpr char kBinDir[] = "C:\\Kel varin & 100%\\数据\\Data\\Bin\\";
// The tool path as it must open every command line: quoted whole.
constexpr char kTool[] = "\"C:\\Kel varin & 100%\\数据\\Data\\Bin\\fbinst.exe\"";

// A canned info answer. The test expects FbDataSize to give the primary and extended sizes summed
// and multiplied by 512, and FbListFiles to parse each files: line into a name, a size and a time.
constexpr char kListing[] =
    "disk size: 131072\r\n"
    "primary data size: 16384\r\n"
    "extended data size: 614400\r\n"
    "files:\r\n"
    "0 p 64 2 \"fb.cfg\" - 812 [2024-05-01 12:00:00]\r\n"
    "1 e 16448 40 \"VODU/Ver_3.1_tag_2\" - 36 [2024-02-29 08:07:06]\r\n";

// What the scripted tool did: every command line in order, every pause.
struct Script {
    // Every command line the class passed to the run seam, in order.
    std::vector<std::string> lines;
    // The pauses the class asked for, recorded in place of sleeping, so the retry tests run
    // without delay.
    std::vector<std::uint32_t> waits;
    // The timeout of the most recent run, checked against the 60000 set in Make.
    std::uint32_t timeout = 0;
    // The tool's answer to a command line (printed text); unset = silence.
    std::function<std::string(const std::string& cmdline)> answer;
    // When set, every run fails as if the tool could not be started, and no answer is produced.
    bool fail_to_start = false;
};

class FbinstScripted : public test::FbinstRig {
protected:
    Script script;
    bool verified = true;
    std::vector<std::string> verify_asked;

    // Builds a TFbinstClass whose run, wait, verify and repair seams all report to this fixture.
    // The repair callback receives a disk number and decides whether that disk passes the target
    // check now.
    TFbinstClass Make(std::function<Result<CheckedTarget>(int)> repair = {}) {
        ToolSetup setup;
        setup.bin_dir = kBinDir;
        setup.temp_dir = "C:\\temp\\";
        // Every hash check is recorded with the file it was asked for. Its result comes from
        // verified, so a test can make the tool fail.
        setup.verify = [this](const std::string& file) {
            verify_asked.push_back(file);
            return verified;
        };
        FbinstSeams seams;
        seams.run = [this](const std::string& cmdline, const RunOptions& options) {
            script.lines.push_back(cmdline);
            script.timeout = options.timeout_ms;
            if (script.fail_to_start) return Result<Captured>::Fail("could not start fbinst.exe", 2);
            Captured c;
            if (script.answer) c.output = script.answer(cmdline);
            return Result<Captured>::Ok(c);
        };
        seams.wait = [this](std::uint32_t ms) { script.waits.push_back(ms); };
        seams.repair_target = std::move(repair);
        seams.timeout_ms = 60000;
        return TFbinstClass(setup, seams);
    }
    // The command line after the quoted tool path.
    std::vector<std::string> Tails() const {
        std::vector<std::string> out;
        // Strips the quoted tool path and a blank from each line. A line that does not start that
        // way is shown in angle brackets, so the mismatch shows in the failure.
        for (const std::string& l : script.lines)
            out.push_back(l.rfind(std::string(kTool) + " ", 0) == 0 ? l.substr(std::strlen(kTool) + 1) : "<" + l + ">");
        return out;
    }
};

// Each operation must produce exactly one command line, with the tool path quoted once. Splitting
// that line the way the tool would must give back the intended words.
TEST_F(FbinstScripted, GoldenCommandLines) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    TFbinstClass fb = Make();
    struct Case {
        const char* what;
        std::function<bool(TFbinstClass&)> run;
        std::string tail;                 // the command line after the quoted tool path
        std::vector<std::string> words;   // what the tool reads from it
    };
    std::string text;
    std::int64_t bytes = 0;
    // Names use backslashes but reach the tool with forward slashes. The extended size of
    // 5,000,000,000 MB is above 2^32, so a 32-bit value would print a wrong number here.
    const Case cases[] = {
        {"plain format", [&](TFbinstClass& f) { return f.FbFormat(*t, false, false, false, 0); },
         "(hd1) format --fat32 --align --primary 8M", {"(hd1)", "format", "--fat32", "--align", "--primary", "8M"}},
        {"format with every option", [&](TFbinstClass& f) { return f.FbFormat(*t, true, true, true, 300); },
         "(hd1) format --force --fat32 --zip --align --primary 8M --extended 300M --chs",
         {"(hd1)", "format", "--force", "--fat32", "--zip", "--align", "--primary", "8M", "--extended", "300M",
          "--chs"}},
        {"extended size beyond 32 bits of MB",
         [&](TFbinstClass& f) { return f.FbFormat(*t, false, true, false, 5'000'000'000ll); },
         "(hd1) format --force --fat32 --align --primary 8M --extended 5000000000M",
         {"(hd1)", "format", "--force", "--fat32", "--align", "--primary", "8M", "--extended", "5000000000M"}},
        {"raw format", [&](TFbinstClass& f) { return f.FbRawFormat(*t); }, "(hd1) format --raw --force --fat32 --align",
         {"(hd1)", "format", "--raw", "--force", "--fat32", "--align"}},
        {"add with backslashes in the name",
         [&](TFbinstClass& f) { return f.FbAdd(*t, R"(VODU\ExTools.wim)", R"(D:\我的 文件 & 100%\ExTools.wim)", true); },
         R"((hd1) add "VODU/ExTools.wim" "D:\我的 文件 & 100%\ExTools.wim" --extended)",
         {"(hd1)", "add", "VODU/ExTools.wim", R"(D:\我的 文件 & 100%\ExTools.wim)", "--extended"}},
        {"add into the primary area", [&](TFbinstClass& f) { return f.FbAdd(*t, "grldr", R"(C:\temp\grldr)", false); },
         R"((hd1) add "grldr" "C:\temp\grldr")", {"(hd1)", "add", "grldr", R"(C:\temp\grldr)"}},
        {"add a name holding quotes and %",
         [&](TFbinstClass& f) { return f.FbAdd(*t, R"(VODU\say "hi" %PATH%.txt)", R"(C:\a\"b)", true); },
         R"((hd1) add "VODU/say \"hi\" %PATH%.txt" "C:\a\\\"b" --extended)",
         {"(hd1)", "add", R"(VODU/say "hi" %PATH%.txt)", R"(C:\a\"b)", "--extended"}},
        {"menu", [&](TFbinstClass& f) { return f.FbAddMenu(*t, R"(C:\临时 目录\fb.cfg)"); },
         R"((hd1) add-menu fb.cfg "C:\临时 目录\fb.cfg")", {"(hd1)", "add-menu", "fb.cfg", R"(C:\临时 目录\fb.cfg)"}},
        {"clear", [&](TFbinstClass& f) { return f.FbClear(*t); }, "(hd1) clear", {"(hd1)", "clear"}},
        {"remove", [&](TFbinstClass& f) { return f.FbRemove(*t, R"(VODU\a & b.iso)"); },
         R"((hd1) remove "VODU/a & b.iso")", {"(hd1)", "remove", "VODU/a & b.iso"}},
        {"export to a path ending in a backslash",
         [&](TFbinstClass& f) { return f.FbExport(1, R"(VODU\fb.cfg)", R"(C:\导出 100%\)"); },
         R"((hd1) export "VODU/fb.cfg" "C:\导出 100%\\")", {"(hd1)", "export", "VODU/fb.cfg", R"(C:\导出 100%\)"}},
        {"restore", [&](TFbinstClass& f) { return f.FbRestore(*t); }, "(hd1) restore", {"(hd1)", "restore"}},
        {"load passes its words as given", [&](TFbinstClass& f) { return f.FbLoad(*t, "ud 0"); }, "(hd1) load ud 0",
         {"(hd1)", "load", "ud", "0"}},
        {"info", [&](TFbinstClass& f) { return f.FbInfo(1, text); }, "(hd1) info", {"(hd1)", "info"}},
        {"data size reads the info", [&](TFbinstClass& f) { return f.FbDataSize(1, bytes); }, "(hd1) info",
         {"(hd1)", "info"}},
    };
    // Only a line ending in " info" gets the listing, and every other command prints nothing,
    // which counts as success.
    script.answer = [](const std::string& cmdline) {
        return cmdline.size() > 5 && cmdline.substr(cmdline.size() - 5) == " info" ? std::string(kListing)
                                                                                     : std::string();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.lines.clear();
        verify_asked.clear();
        EXPECT_TRUE(c.run(fb)) << fb.LastError();
        // Each case clears the recorded lines first, so this also proves that one call runs the
        // tool exactly once.
        EXPECT_EQ(Tails(), std::vector<std::string>{c.tail});
        // The hash test every time, never "it is there".
        EXPECT_EQ(verify_asked, std::vector<std::string>{R"(C:\Kel varin & 100%\数据\Data\Bin\fbinst.exe)"});
        EXPECT_EQ(script.timeout, 60000u);
        ASSERT_EQ(script.lines.size(), 1u);
        // The split undoes the quoting. For example, "C:\a\\\"b" gives C:\a\"b, and the trailing
        // backslash in "C:\导出 100%\\" is doubled only so it does not escape the closing quote.
        std::vector<std::string> words = SplitCommandLine(script.lines[0]);
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words[0], R"(C:\Kel varin & 100%\数据\Data\Bin\fbinst.exe)");
        words.erase(words.begin());
        EXPECT_EQ(words, c.words);
    }
    // (16384 + 614400) × 512 = 322,961,408 bytes, read from the canned listing.
    EXPECT_EQ(bytes, (16384 + 614400) * 512ll);
    EXPECT_NE(text.find("primary data size: 16384"), std::string::npos);
}

// Success is decided from the printed text, and there is no exit code in the answers. Dots and
// blank lines are harmless, while an "Fbinst: error" line fails the call; add-menu fails on any
// output at all.
TEST_F(FbinstScripted, EachCommandIsJudgedByItsOutput) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    TFbinstClass fb = Make();
    struct Case {
        const char* what;
        std::function<bool(TFbinstClass&)> run;
        const char* output;
        bool ok;
    };
    const Case cases[] = {
        {"add: progress dots", [&](TFbinstClass& f) { return f.FbAdd(*t, "a", "C:\\a", true); }, "......\r\n", true},
        {"add: dots, then an error",
         [&](TFbinstClass& f) { return f.FbAdd(*t, "a", "C:\\a", true); }, "...\r\nFbinst: error: no space\r\n",
         false},
        {"menu: anything printed", [&](TFbinstClass& f) { return f.FbAddMenu(*t, "C:\\fb.cfg"); }, "..\r\n", false},
        {"clear: blank lines only", [&](TFbinstClass& f) { return f.FbClear(*t); }, "\r\n\r\n", true},
        {"remove: not there", [&](TFbinstClass& f) { return f.FbRemove(*t, "x"); }, "Fbinst: error: file not found\r\n",
         false},
        {"export: failed", [&](TFbinstClass& f) { return f.FbExport(1, "x", "C:\\x"); }, "Fbinst: error: file not found",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.answer = [&c](const std::string&) { return std::string(c.output); };
        EXPECT_EQ(c.run(fb), c.ok);
        // A failure carries the tool's own words, never an empty text.
        if (!c.ok) {
            // The error is the output with its surrounding whitespace trimmed, so it holds the
            // tool's message.
            EXPECT_EQ(fb.LastError(), Trim(c.output));
        }
    }
}

// A corrupted record makes the read call restore and then run info once more. That happens only
// while the repair callback still confirms the disk as a checked target; "not initialized" is
// never repaired.
TEST_F(FbinstScripted, ACorruptedRecordIsRestoredOnceAndReadAgain) {
    struct Case {
        const char* what;
        std::vector<std::string> answers;   // to each info command in turn
        bool repairable;                    // the disk passes the target check now
        bool ok;
        std::vector<std::string> tails;
        const char* error;
    };
    const Case cases[] = {
        {"repaired", {"Fbinst: error: fb mbr corrupted\r\n", kListing}, true, true,
         {"(hd1) info", "(hd1) restore", "(hd1) info"}, ""},
        {"still corrupted after the one repair",
         {"Fbinst: error: fb mbr corrupted\r\n", "Fbinst: error: fb mbr corrupted\r\n"}, true, false,
         {"(hd1) info", "(hd1) restore", "(hd1) info"}, "fb mbr corrupted"},
        {"not a checked target now: no write", {"Fbinst: error: fb mbr corrupted\r\n"}, false, false,
         {"(hd1) info"}, "fb mbr corrupted"},
        {"never prepared: no repair", {"Fbinst: error: fb mbr not initialized\r\n"}, true, false, {"(hd1) info"},
         "fb mbr not initialized"},
        {"no sizes in the listing", {"disk size: 131072\r\nfiles:\r\n"}, true, false, {"(hd1) info"},
         "disk size: 131072\r\nfiles:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script is reset for each case, so lines and answers do not carry over from the
        // previous one.
        script = {};
        std::size_t next = 0;
        // Info commands get the case's answers in turn, and silence once they run out. Restore
        // gets silence too, so it succeeds.
        script.answer = [&](const std::string& cmdline) {
            if (cmdline.find(" info") == std::string::npos) return std::string();
            return next < c.answers.size() ? c.answers[next++] : std::string();
        };
        // The value -1 stays only if the repair callback is never called.
        int asked = -1;
        TFbinstClass fb = Make([&](int disk) {
            asked = disk;
            // A refused check returns a failure, so no restore command line is written.
            return c.repairable ? Check(disk) : Result<CheckedTarget>::Fail("目标磁盘已更换，任务已停止。");
        });
        std::string text;
        EXPECT_EQ(fb.FbInfo(1, text), c.ok);
        EXPECT_EQ(Tails(), c.tails);
        if (c.ok) {
            EXPECT_EQ(text, kListing);
        } else {
            EXPECT_EQ(fb.LastError(), c.error);
        }
        // Only a corrupted record makes the read ask for the disk as a target.
        EXPECT_EQ(asked, c.answers[0].find("corrupted") != std::string::npos ? 1 : -1);
    }
}

TEST_F(FbinstScripted, RawFormatTriesFourTimesWithGrowingPauses) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    // The value 0 means the call never succeeds, because ++calls never equals 0.
    for (const int succeeds_at : {1, 3, 0}) {
        SCOPED_TRACE(succeeds_at);
        script = {};
        int calls = 0;
        script.answer = [&](const std::string&) {
            return ++calls == succeeds_at ? std::string() : std::string("Fbinst: error: can't lock disk\r\n");
        };
        TFbinstClass fb = Make();
        EXPECT_EQ(fb.FbRawFormat(*t), succeeds_at != 0);
        // Succeeding at call 1 or 3 stops the retries there; otherwise all four attempts run.
        const std::size_t attempts = succeeds_at ? static_cast<std::size_t>(succeeds_at) : 4;
        EXPECT_EQ(script.lines.size(), attempts);
        const std::vector<std::uint32_t> all{500, 1000, 1500};
        // There is one pause between each pair of attempts, growing by 500 ms. Success at 3 gives
        // {500, 1000}, and four failures give {500, 1000, 1500}.
        EXPECT_EQ(script.waits, std::vector<std::uint32_t>(all.begin(), all.begin() + (attempts - 1)));
        if (!succeeds_at) {
            EXPECT_EQ(fb.LastError(), "Fbinst: error: can't lock disk");
        }
    }
}

// LockFailed is set only by a "can't lock disk" answer. A different error clears it, and so does
// the next successful call, even when that call is not a format.
TEST_F(FbinstScripted, LockRefusalOfAFormatIsFlaggedAndResetByTheNextCall) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    TFbinstClass fb = Make();
    script.answer = [](const std::string&) { return std::string("Fbinst: error: can't lock disk\r\n"); };
    EXPECT_FALSE(fb.FbFormat(*t, false, true, false, 300));
    EXPECT_TRUE(fb.LockFailed());
    EXPECT_EQ(fb.LastError(), "Fbinst: error: can't lock disk");
    script.answer = [](const std::string&) { return std::string("Fbinst: error: disk too small\r\n"); };
    EXPECT_FALSE(fb.FbFormat(*t, false, true, false, 300));
    EXPECT_FALSE(fb.LockFailed());
    script.answer = [](const std::string&) { return std::string("Fbinst: error: can't lock disk\r\n"); };
    EXPECT_FALSE(fb.FbFormat(*t, false, true, false, 300));
    script.answer = {};
    EXPECT_TRUE(fb.FbClear(*t));
    EXPECT_FALSE(fb.LockFailed());
}

TEST_F(FbinstScripted, NothingRunsForAToolFailingItsHashTestOrAStickThatIsGone) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    TFbinstClass fb = Make();
    std::string text;
    std::int64_t bytes = 0;
    std::vector<std::string> list;
    const std::vector<std::pair<const char*, std::function<bool()>>> ops = {
        {"format", [&] { return fb.FbFormat(*t, false, true, false, 300); }},
        {"raw format", [&] { return fb.FbRawFormat(*t); }},
        {"add", [&] { return fb.FbAdd(*t, "a", "C:\\a", true); }},
        {"menu", [&] { return fb.FbAddMenu(*t, "C:\\fb.cfg"); }},
        {"clear", [&] { return fb.FbClear(*t); }},
        {"remove", [&] { return fb.FbRemove(*t, "a"); }},
        {"restore", [&] { return fb.FbRestore(*t); }},
        {"load", [&] { return fb.FbLoad(*t, "ud"); }},
        {"remove the area", [&] { return fb.RemoveUD(*t); }},
    };
    const std::vector<std::pair<const char*, std::function<bool()>>> reads = {
        {"info", [&] { return fb.FbInfo(1, text); }},
        {"data size", [&] { return fb.FbDataSize(1, bytes); }},
        {"list", [&] { return fb.FbListFiles(1, list); }},
        {"export", [&] { return fb.FbExport(1, "a", "C:\\a"); }},
    };
    // With the hash test failing, every writer and every reader must fail with the same text, and
    // no command line may be recorded.
    verified = false;
    for (const auto& group : {ops, reads})
        for (const auto& [what, op] : group) {
            SCOPED_TRACE(what);
            EXPECT_FALSE(op());
            EXPECT_EQ(fb.LastError(), "File verify error");
        }
    EXPECT_TRUE(script.lines.empty());

    verified = true;
    // With the stick removed from the world, the writers must fail with some text. The lines that
    // do run are all info reads, and no write command appears.
    ASSERT_TRUE(w->SetPresent(stick, false));
    for (const auto& [what, op] : ops) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(op());
        EXPECT_FALSE(fb.LastError().empty());
    }
    // Only the readers asked the tool; nothing that writes was started.
    for (const std::string& tail : Tails()) EXPECT_EQ(tail, "(hd1) info");
}

// RemoveUDSlot succeeds in each case. It starts with info and formats raw unless the tool says the
// record was never initialised, which is recognised even in capitals.
TEST_F(FbinstScripted, RemovingTheAreaOfANeverPreparedStickRunsNoFormat) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    struct Case {
        const char* what;
        const char* info;
        std::vector<std::string> tails;
    };
    const Case cases[] = {
        {"never prepared", "Fbinst: error: FB MBR NOT INITIALIZED\r\n", {"(hd1) info"}},
        {"an area", kListing, {"(hd1) info", "(hd1) format --raw --force --fat32 --align"}},
        {"another error", "Fbinst: error: read error\r\n", {"(hd1) info", "(hd1) format --raw --force --fat32 --align"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script = {};
        script.answer = [&c](const std::string& cmdline) {
            return cmdline.find(" info") != std::string::npos ? std::string(c.info) : std::string();
        };
        TFbinstClass fb = Make();
        // Any other info error still leads to the raw format, so only a clearly unprepared stick
        // is left unformatted.
        EXPECT_TRUE(fb.RemoveUDSlot(*t)) << fb.LastError();
        EXPECT_EQ(Tails(), c.tails);
    }
}

TEST_F(FbinstScripted, SlotsAndTheFileList) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    TFbinstClass fb = Make();
    script.answer = [](const std::string& cmdline) {
        if (cmdline.find(" info") != std::string::npos) return std::string(kListing);
        if (cmdline.find(" add ") != std::string::npos) return std::string("Fbinst: error: write failed\r\n");
        return std::string();
    };
    // The list with its callback: name=size, the parsed time, the position.
    std::vector<std::string> list{"kept=1"};
    // The list already holds "kept=1". FbListFiles appends to it, so the parsed files come at
    // indices 1 and 2.
    std::vector<std::string> seen;
    int owner = 0;
    // The callback receives the owner pointer as passed in, the class itself, the list, and each
    // file's time, size, name and list index. l[index] is the entry just appended for that file.
    EXPECT_TRUE(fb.FbListFiles(1, list, [&](void* o, TFbinstClass& f, std::vector<std::string>& l, const DateTime& time,
                                            std::int64_t size, const std::string& name, int index) {
        EXPECT_EQ(o, &owner);
        EXPECT_EQ(&f, &fb);
        EXPECT_EQ(&l, &list);
        seen.push_back(name + "|" + std::to_string(size) + "|" + FormatDateTime(time) + "|" + std::to_string(index) +
                       "|" + l[static_cast<std::size_t>(index)]);
    }, &owner));
    EXPECT_EQ(list, (std::vector<std::string>{"kept=1", "fb.cfg=812", "VODU/Ver_3.1_tag_2=36"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"fb.cfg|812|2024-05-01 12:00:00|1|fb.cfg=812",
                                              "VODU/Ver_3.1_tag_2|36|2024-02-29 08:07:06|2|VODU/Ver_3.1_tag_2=36"}));

    const auto names = fb.ListSlot(1);
    ASSERT_TRUE(names) << names.error;
    EXPECT_EQ(*names, (std::vector<std::string>{"fb.cfg", "VODU/Ver_3.1_tag_2"}));
    const auto size = fb.DataSizeSlot(1);
    ASSERT_TRUE(size) << size.error;
    EXPECT_EQ(*size, (16384 + 614400) * 512ll);

    // A failed write into the area is a failure with the tool's text.
    const Status added = fb.AddSlot(*t, true, "VODU\\a.iso", "C:\\a.iso");
    // The add fails because the canned answer to every add line is a write error.
    EXPECT_FALSE(added);
    EXPECT_EQ(added.error, "Fbinst: error: write failed");
    // The options produce no --chs, as the format line three from the end shows.
    EXPECT_TRUE(fb.FormatSlot(*t, UDFormatOptions{true, true, false, 300}));
    EXPECT_TRUE(fb.AddMenuSlot(*t, "C:\\fb.cfg"));
    EXPECT_TRUE(fb.ClearSlot(*t));
    EXPECT_EQ(Tails().back(), "(hd1) clear");
    // The add-menu and clear lines follow the format, so the format is third from the end.
    EXPECT_EQ(Tails()[Tails().size() - 3], "(hd1) format --force --fat32 --zip --align --primary 8M --extended 300M");

    // An area without files lists nothing, as a failure with a text.
    script.answer = [](const std::string&) { return std::string("primary data size: 16384\r\nextended data size: 0\r\nfiles:\r\n"); };
    // The listing holds sizes but no files, so ListSlot reports a failure with a text instead of
    // an empty list.
    const auto empty = fb.ListSlot(1);
    EXPECT_FALSE(empty);
    EXPECT_FALSE(empty.error.empty());
    // A tool that could not be started: the runner's text.
    script.fail_to_start = true;
    // The runner's own error passes through unchanged as the slot's error.
    const auto none = fb.DataSizeSlot(1);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.error, "could not start fbinst.exe");
}

}  // namespace
}  // namespace kv
