/*
 * Table-driven checks of the start-up helpers. ParseStartupSwitches turns a parameter list into
 * switch fields, ChannelFromFileName takes a channel tag from an executable name, and
 * MaxPEVersionFor and PEVersionFor pick a PE version from memory size, a stored choice and UEFI.
 * Each case passes its input straight to one function and compares the result, and no state is
 * shared between cases.
 */
#include "shell/StartupDecisions.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using Params = std::vector<std::string>;

TEST(StartupSwitches, Table) {
    struct Case {
        Params params;
        // Expected fields per row. The limit stays 10000 when the word after /runonce is not a
        // number ("abc") or is another switch ("/silent"), which is then still parsed as a switch.
        bool dir_present; std::string dir; bool runonce; std::uint32_t limit; bool uninstall; bool silent;
    };
    // Key rows: "/dir /silent" leaves dir present but empty, so a following switch is never taken
    // as its value. "/uninst" counts only as the sole parameter. "/uninstall" and "/runonce:5000"
    // match nothing.
    const std::vector<Case> cases = {
        {{R"(/dir:D:\Tools)"}, true, R"(D:\Tools)", false, 10000, false, false},
        {{"/dir", R"(D:\Tools)"}, true, R"(D:\Tools)", false, 10000, false, false},
        {{"/dir", "/silent"}, true, "", false, 10000, false, true},
        {{"-DIR", "x"}, true, "x", false, 10000, false, false},
        {{"/runonce", "abc"}, false, "", true, 10000, false, false},
        {{"/runonce", "5000"}, false, "", true, 5000, false, false},
        {{"/runonce:5000"}, false, "", false, 10000, false, false},    // not the switch at all
        {{"/runonce", "/silent"}, false, "", true, 10000, false, true},
        {{"/uninst"}, false, "", false, 10000, true, false},
        {{"/UNINST"}, false, "", false, 10000, true, false},
        {{"/uninst", "x"}, false, "", false, 10000, false, false},     // with another parameter: no
        {{"/silent", "/uninst"}, false, "", false, 10000, false, true},
        {{"/uninstall"}, false, "", false, 10000, false, false},
        {{}, false, "", false, 10000, false, false},
    };
    for (const auto& c : cases) {
        const auto s = ParseStartupSwitches(c.params);
        std::string shown;
        // The parameters joined with spaces label each failure, so the failing row can be found.
        for (const auto& p : c.params) shown += p + " ";
        EXPECT_EQ(s.dir.present, c.dir_present) << shown;
        EXPECT_EQ(s.dir.value, c.dir) << shown;
        EXPECT_EQ(s.runonce, c.runonce) << shown;
        EXPECT_EQ(s.runonce_limit_ms, c.limit) << shown;
        EXPECT_EQ(s.uninstall, c.uninstall) << shown;
        EXPECT_EQ(s.silent, c.silent) << shown;
    }
}

TEST(StartupSwitches, InstValueAppendedOrNext) {
    // A value after a colon in the same parameter is marked appended.
    auto a = ParseStartupSwitches({"/inst:C,D", "/nostatus"});
    EXPECT_TRUE(a.inst.present);
    EXPECT_TRUE(a.inst.appended);
    EXPECT_EQ(a.inst.value, "C,D");
    EXPECT_TRUE(a.nostatus);
    auto b = ParseStartupSwitches({"/inst", R"(D:\Windows)"});
    EXPECT_TRUE(b.inst.present);
    EXPECT_FALSE(b.inst.appended) << "a value from the next parameter is no drive list";
    EXPECT_EQ(b.inst.value, R"(D:\Windows)");
    EXPECT_FALSE(ParseStartupSwitches({"inst"}).inst.present) << "no switch character";
    // Value switches match by prefix, so "/installer" counts as /inst, unlike the exact "/uninst".
    EXPECT_TRUE(ParseStartupSwitches({"/installer"}).inst.present) << "a value switch matches by prefix";
}

TEST(StartupDecisions, ChannelFromFileName) {
    struct Case { const char* name; const char* channel; };
    // Cases: "_d12ab-x" gives "12ab", stopping at "-". An upper-case "_D" or a bare "_d" gives
    // nothing. "a_dx_d9" gives "x", taken from the first "_d". No extension is needed
    // ("Kelvarin_d7" gives "7").
    const Case cases[] = {
        {"Kelvarin_d12ab-x.exe", "12ab"}, {"Kelvarin_D12.exe", ""}, {"Kelvarin.exe", ""},
        {"Kelvarin_d.exe", ""},           {"a_dx_d9.exe", "x"},     {"Kelvarin_d7", "7"},
    };
    for (const auto& c : cases) EXPECT_EQ(ChannelFromFileName(c.name), c.channel) << c.name;
}

TEST(StartupDecisions, PEVersionMatrix) {
    constexpr std::uint64_t MiB = 1ULL << 20;
    // Exactly 1024 MiB gives 1. 1024 MiB plus MiB-1 bytes is still 1, because only whole MiB
    // count. 1025 MiB gives 3, and UEFI gives 3 even at 512 MiB.
    EXPECT_EQ(MaxPEVersionFor(64ULL * 1024 * MiB, false), 3);
    EXPECT_EQ(MaxPEVersionFor(1024 * MiB, false), 1);
    EXPECT_EQ(MaxPEVersionFor(1024 * MiB + MiB - 1, false), 1) << "whole MiB count";
    EXPECT_EQ(MaxPEVersionFor(1025 * MiB, false), 3);
    EXPECT_EQ(MaxPEVersionFor(512 * MiB, true), 3);

    struct Case { std::int64_t stored; int max; bool uefi; int want; };
    // A stored value within 1..max is kept, and one above max is capped (2 with max 1 gives 1). 0
    // or -1 gives max. Under UEFI a stored 1 gives max (3), while 2 is kept.
    const Case cases[] = {
        {1, 3, true, 3},  {1, 3, false, 1}, {0, 3, false, 3}, {4, 3, false, 3}, {-1, 3, false, 3},
        {2, 1, false, 1}, {3, 1, false, 1}, {2, 3, true, 2},  {3, 3, true, 3}, {1, 1, false, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PEVersionFor(c.stored, c.max, c.uefi), c.want) << c.stored << "/" << c.max << "/" << c.uefi;
}

}  // namespace
}  // namespace kv
