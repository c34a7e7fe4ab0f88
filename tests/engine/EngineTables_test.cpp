// The engine's tables and arithmetic: task kinds, the make-USB retry table,
// the statistic's make type, progress animation and the cut of progress texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/MakeRetry.h"
#include "engine/Progress.h"
#include "engine/TaskKinds.h"

namespace kv {
namespace {

// FindTaskKind is looked up by kind number, and each row must carry its own index. The test
// expects 30 and -1 to fall outside the table and give nullptr instead of a row.
TEST(TaskKinds, EveryKindHasItsRowInOrder) {
    for (int k = 0; k < kTaskKindCount; ++k) {
        const TaskKindInfo* info = FindTaskKind(k);
        ASSERT_NE(info, nullptr) << k;
        EXPECT_EQ(info->kind, k);
    }
    EXPECT_EQ(FindTaskKind(30), nullptr);
    EXPECT_EQ(FindTaskKind(-1), nullptr);
    // The launcher field holds the name of the Start method that queues the kind, and it is empty
    // for a kind with no launcher of its own.
    EXPECT_EQ(TaskKind(tkMakeUSB).launcher, "StartMakeUSB");
    EXPECT_EQ(TaskKind(tkRestoreUserData).launcher, "");
}

TEST(TaskKinds, GuardedKindsMasksAndDecidingGroup) {
    struct Row {
        TTaskKind kind;
        std::uint32_t mask;
        bool basic_decides;
        std::uint8_t download_mode;
    };
    const Row guarded[] = {
        {tkRestoreUSBSpace, 4, true, 0},  {tkMakeUSB, 2, false, 0},          {tkUpgradeUSB, 2, false, 0},
        {tkInstallLocalMode, 32, false, 0}, {tkSimulatedBoot, 4, true, 0},    {tkCustomBootMenu, 64, false, 0},
        {tkPrepareUpgradeUSB, 4, true, 0}, {tkCheckComputer, 4, true, 0},     {tkBackupSystem, 4, true, 0},
        {tkDeleteRestorePoint, 4, true, 0}, {tkEditRestorePoint, 4, true, 0}, {tkAnalyseLocalImage, 4, true, 0},
        {tkDownloadAllComponents, 3, false, 2}, {tkPrepareDism, 4, true, 0},  {tkMakeISO, 2, false, 0},
    };
    // Counting the guarded flag over every kind ties the table below to the whole task list. A
    // kind newly marked guarded but left out of the rows fails the count, even though the loop at
    // 115 only visits listed kinds.
    int guarded_count = 0;
    for (int k = 0; k < kTaskKindCount; ++k) guarded_count += TaskKind(static_cast<TTaskKind>(k)).guarded ? 1 : 0;
    EXPECT_EQ(guarded_count, static_cast<int>(std::size(guarded)));
    for (const Row& r : guarded) {
        const TaskKindInfo& info = TaskKind(r.kind);
        EXPECT_TRUE(info.guarded) << info.name;
        EXPECT_EQ(GuardMask(r.kind, 3), r.mask) << info.name;
        EXPECT_EQ(info.basic_decides, r.basic_decides) << info.name;
        EXPECT_EQ(info.download_mode, r.download_mode) << info.name;
    }
    // tkInstallLocalMode is the one kind tested whose mask follows the second argument: 1 gives 8,
    // 2 gives 16 and 3 gives 32.
    EXPECT_EQ(GuardMask(tkInstallLocalMode, 1), 8u);
    EXPECT_EQ(GuardMask(tkInstallLocalMode, 2), 16u);
}

TEST(TaskKinds, MissingComponentsByDecidingGroup) {
    // basic alone decides for kind 2; both answers count for kind 3.
    EXPECT_FALSE(ComponentsMissingFor(tkRestoreUSBSpace, true, false));
    // tkRestoreUSBSpace has basic_decides set, so the second answer is ignored here. The first
    // answer false means missing, even when the second is true.
    EXPECT_TRUE(ComponentsMissingFor(tkRestoreUSBSpace, false, true));
    // tkMakeUSB has basic_decides clear, so either answer being false counts as missing. Only
    // true, true passes.
    EXPECT_TRUE(ComponentsMissingFor(tkMakeUSB, true, false));
    EXPECT_TRUE(ComponentsMissingFor(tkMakeUSB, false, true));
    EXPECT_FALSE(ComponentsMissingFor(tkMakeUSB, true, true));
}

TEST(TaskKinds, BusyAnimatedAndRelayedKinds) {
    for (int k = 0; k < kTaskKindCount; ++k) {
        const auto kind = static_cast<TTaskKind>(k);
        // Kinds 0, 1, 8, 11 and 24 are the only ones that leave the worker not busy. Kinds 2 to 6
        // and 26 are the only ones whose progress creeps between reported steps.
        const bool quiet = k == 0 || k == 1 || k == 8 || k == 11 || k == 24;
        EXPECT_EQ(KindMakesBusy(kind), !quiet) << k;
        EXPECT_EQ(KindAnimatesProgress(kind), (k >= 2 && k <= 6) || k == 26) << k;
    }
    const int relayed[] = {2, 3, 4, 5, 6, 11, 13, 14, 18, 22, 26, 27};
    // The count over all kinds plus the check of each listed kind together make the relaying set
    // exactly these twelve kinds, no more and no fewer.
    int count = 0;
    for (int k = 0; k < kTaskKindCount; ++k) count += TaskKind(static_cast<TTaskKind>(k)).relays_progress ? 1 : 0;
    EXPECT_EQ(count, static_cast<int>(std::size(relayed)));
    for (int k : relayed) EXPECT_TRUE(TaskKind(static_cast<TTaskKind>(k)).relays_progress) << k;
}

// ------------------------------------------------------------ make USB retry

struct RetryRow {
    // name labels a failing row, in is the finished attempt, and out is the expected next attempt,
    // or nullopt when no retry follows.
    const char* name;
    MakeOutcome in;
    std::optional<MakeRetry> out;
};

// Short aliases keep each table row on one line. FB and GD are the two layouts that P and Q stand
// for in the row names.
constexpr UsbMode HDD = UsbMode::Hdd, ZIP = UsbMode::Zip;
constexpr BootLayout FB = BootLayout::Fbinst, GD = BootLayout::GDisk;

// Alt and Plain build the same outcome and differ only in the seventh initializer, true for the
// "alt" rows and false for the "plain" rows. Both pass true in the sixth, and the last parameter
// sets which layout is preferred (P).
MakeOutcome Alt(bool win5, UsbMode u, BootLayout l, bool e = false, bool ud = false, bool busy = false,
                BootLayout default_layout = FB) {
    return {win5, default_layout, u, l, e, true, true, ud, busy};
}
MakeOutcome Plain(bool win5, UsbMode u, BootLayout l, bool e, bool ud = false, bool busy = false,
                  BootLayout default_layout = FB) {
    return {win5, default_layout, u, l, e, true, false, ud, busy};
}

// Each row traces one branch. For example, "alt: 6.0+, U0, L=P" has win5 false, HDD and fbinst,
// with fbinst preferred; it expects HDD kept, the layout switched to GDisk and EFI extension on.
// The "other" alt rows fall back to HDD, fbinst and no EFI, but carry the UD and busy flags
// through unchanged.
TEST(MakeRetryTable, EveryRow) {
    // With the fbinst layout preferred, P is fbinst and the other Q is GDisk.
    const RetryRow rows[] = {
        {"alt: XP, U0, L=P", Alt(true, HDD, FB), MakeRetry{ZIP, FB, true, false, false}},
        {"alt: 6.0+, U0, L=P", Alt(false, HDD, FB), MakeRetry{HDD, GD, true, false, false}},
        {"alt: 6.0+, U0, L=Q", Alt(false, HDD, GD), MakeRetry{ZIP, FB, true, false, false}},
        {"alt: 6.0+, U1, L=P", Alt(false, ZIP, FB), MakeRetry{ZIP, GD, true, false, false}},
        {"alt: other (6.0+, U1, L=Q) keeps flags", Alt(false, ZIP, GD, true, true, false),
         MakeRetry{HDD, FB, false, true, false}},
        {"alt: other (XP, U1, L=P) keeps flags", Alt(true, ZIP, FB, false, false, true),
         MakeRetry{HDD, FB, false, false, true}},
        {"alt: other (XP, U0, L=Q)", Alt(true, HDD, GD), MakeRetry{HDD, FB, false, false, false}},
        {"plain: busy repeats as it was", Plain(false, ZIP, GD, false, false, true), MakeRetry{ZIP, GD, false, false, true}},
        {"plain: busy wins over UD", Plain(true, HDD, FB, true, true, true), MakeRetry{HDD, FB, true, true, true}},
        {"plain: UD switches USB mode 0->1", Plain(false, HDD, FB, true, true), MakeRetry{ZIP, FB, true, true, false}},
        {"plain: UD switches USB mode 1->0", Plain(true, ZIP, GD, false, true), MakeRetry{HDD, GD, false, true, false}},
        {"plain: XP, L=P and E drops EFI", Plain(true, ZIP, FB, true), MakeRetry{ZIP, FB, false, false, false}},
        {"plain: XP, L=P without E", Plain(true, HDD, FB, false), std::nullopt},
        {"plain: XP, L=Q and E", Plain(true, HDD, GD, true), std::nullopt},
        {"plain: 6.0+, L=P and E", Plain(false, ZIP, FB, true), MakeRetry{ZIP, GD, true, false, false}},
        {"plain: 6.0+, L=Q and E", Plain(false, HDD, GD, true), MakeRetry{HDD, FB, false, false, false}},
        {"plain: 6.0+, L=P without E", Plain(false, HDD, FB, false), MakeRetry{HDD, GD, false, false, false}},
        {"plain: 6.0+, L=Q without E", Plain(false, HDD, GD, false), std::nullopt},
        {"plain: 6.0+, no layout step", Plain(false, HDD, BootLayout::None, true), std::nullopt},
        // Preferring the GDisk layout turns P and Q round.
        {"alt: P=GDisk, 6.0+, U0, L=P", Alt(false, HDD, GD, false, false, false, GD), MakeRetry{HDD, FB, true, false, false}},
        {"plain: P=GDisk, 6.0+, L=P and E", Plain(false, HDD, GD, true, false, false, GD),
         MakeRetry{HDD, FB, true, false, false}},
        {"plain: P=GDisk, 6.0+, L=Q and E", Plain(false, HDD, FB, true, false, false, GD),
         MakeRetry{HDD, GD, false, false, false}},
    };
    // MakeRetry and std::optional are compared with ==, so a row fails on any differing field as
    // well as on a retry where none was expected.
    for (const RetryRow& row : rows) {
        EXPECT_EQ(DecideMakeRetry(row.in), row.out) << row.name;
    }
    // This outcome has every flag that would otherwise trigger a retry: E, UD and busy. Turning
    // off only retry_requested must still give nullopt, so the request gates the whole table.
    MakeOutcome no_request = Plain(false, HDD, FB, true, true, true);
    no_request.retry_requested = false;
    EXPECT_EQ(DecideMakeRetry(no_request), std::nullopt);
}

TEST(MakeRetryTable, TheNextAttemptKeepsTheStickFileSystemAndClient) {
    MakeUSBArgs last;
    last.disk = DiskIdentity{2, "Vendor", "Stick", "123", 16000000000, "USBSTOR\\DISK\\123"};
    last.usb_mode = HDD;
    last.boot_layout = FB;
    last.extend_efi = true;
    last.file_system = FileSystem::Ntfs;
    last.client_id = "abc";
    last.attempt = 1;
    // MakeRetry's fields go in order: USB mode, layout, EFI, UD, busy. The expectations below map
    // each one onto the matching argument.
    const MakeUSBArgs next = NextMakeAttempt(last, MakeRetry{ZIP, GD, false, true, false});
    // NextMakeAttempt carries over the disk, file system and client id unchanged and raises
    // attempt by one (1 becomes 2). It takes every boot choice and both retry flags from the
    // MakeRetry.
    EXPECT_EQ(next.disk, last.disk);
    EXPECT_EQ(next.file_system, FileSystem::Ntfs);
    EXPECT_EQ(next.client_id, "abc");
    EXPECT_EQ(next.attempt, 2);
    EXPECT_EQ(next.usb_mode, ZIP);
    EXPECT_EQ(next.boot_layout, GD);
    EXPECT_FALSE(next.extend_efi);
    EXPECT_TRUE(next.ud_retry);
    EXPECT_FALSE(next.busy_retry);
}

TEST(MakeRetryTable, StatisticTypeAndWhenItIsSent) {
    struct Row {
        BootLayout layout;
        bool efi;
        int type;
    };
    // GDisk gives 2 with EFI and 4 without; fbinst gives 1 and 3. None, and an out-of-range layout
    // value 7, both fall back to 1 whatever the EFI flag.
    const Row rows[] = {{GD, true, 2}, {GD, false, 4}, {FB, true, 1}, {FB, false, 3}, {BootLayout::None, false, 1},
                        {BootLayout{7}, true, 1}};
    for (const Row& r : rows) EXPECT_EQ(MakeStatisticType(r.layout, r.efi), r.type) << int(r.layout) << r.efi;
    // The statistic is sent only when all three flags are false, and any single true suppresses
    // it.
    EXPECT_TRUE(SendsMakeStatistic(false, false, false));
    EXPECT_FALSE(SendsMakeStatistic(true, false, false));
    EXPECT_FALSE(SendsMakeStatistic(false, true, false));
    EXPECT_FALSE(SendsMakeStatistic(false, false, true));
}

TEST(MakeRetryTable, ASettingsByteOutsideTheListMeansNoLayoutStep) {
    // DefaultMode comes from the update service; only 1 prefers GDisk.
    struct Row {
        std::uint8_t byte;
        BootLayout layout, preferred;
    };
    // BootLayoutFromByte maps 0 to fbinst and 1 to GDisk, and every other byte gives None.
    // PreferredLayout turns None into fbinst, so only byte 1 prefers GDisk.
    const Row rows[] = {{0, FB, FB}, {1, GD, GD}, {2, BootLayout::None, FB}, {7, BootLayout::None, FB},
                        {255, BootLayout::None, FB}};
    for (const Row& r : rows) {
        EXPECT_EQ(BootLayoutFromByte(r.byte), r.layout) << int(r.byte);
        EXPECT_EQ(PreferredLayout(BootLayoutFromByte(r.byte)), r.preferred) << int(r.byte);
    }
}

// ------------------------------------------------------------ progress

ProgressRecord Step(std::int64_t start, std::int64_t end, std::uint32_t duration, std::uint32_t stamp) {
    ProgressRecord r;
    r.kind = 3;
    r.position = start;
    r.step_start = static_cast<std::uint64_t>(start);
    r.step_end = end;
    r.step_duration = duration;
    r.stamp = stamp;
    return r;
}

// 30 to 70 spans 40 points over 180000 ms, so one point every 180000 / 40 = 4500 ms. The creep
// stops at end - 1 = 69, which gives 39 moves, the last at 175500 ms, well inside the 200000 ms
// loop.
TEST(ProgressAnimation, ThirtyToSeventyOverThreeMinutesCreepsEvery4500msAndStopsAt69) {
    const std::uint32_t t0 = 100000;
    ProgressRecord r = Step(30, 70, 180000, t0);
    std::uint32_t last = 0;
    std::vector<std::uint32_t> moved_at;
    // Every 10 ms, as the work loop does, for longer than the step.
    for (std::uint32_t now = t0; now <= t0 + 200000; now += 10) {
        if (AdvanceProgress(r, last, now)) moved_at.push_back(now - t0);
    }
    ASSERT_EQ(moved_at.size(), 39u);  // 31 .. 69
    // Every move happens at an exact multiple of 4500 ms from the stamp, because 4500 is a
    // multiple of the 10 ms polling step.
    for (std::size_t i = 0; i < moved_at.size(); ++i) EXPECT_EQ(moved_at[i], 4500u * (i + 1)) << i;
    EXPECT_EQ(r.position, 69);
}

TEST(ProgressAnimation, NothingMovesWithoutARunningStep) {
    std::uint32_t last = 0;
    ProgressRecord unstamped = Step(0, 10, 5000, 0);
    // AdvanceProgress returns false in four cases: a zero stamp, a zero duration, a position
    // already at end - 1, and a finished record whose end (0) is below its position (100).
    EXPECT_FALSE(AdvanceProgress(unstamped, last, 999999));
    ProgressRecord no_duration = Step(0, 10, 0, 10);
    EXPECT_FALSE(AdvanceProgress(no_duration, last, 999999));
    ProgressRecord at_end = Step(9, 10, 5000, 10);  // already at end - 1
    EXPECT_FALSE(AdvanceProgress(at_end, last, 999999));
    // "完成" reports 100, 0, 0.
    ProgressRecord done = Step(100, 0, 0, 10);
    EXPECT_FALSE(AdvanceProgress(done, last, 999999));
}

TEST(ProgressAnimation, FivePercentStepCreepsEvery500msAcrossTheTickWrap) {
    // 0 -> 10 over 5000 ms steps every 500 ms; the tick counter wraps meanwhile.
    const std::uint32_t t0 = 0xFFFFF000u;
    ProgressRecord r = Step(0, 10, 5000, t0);
    std::uint32_t last = 0;
    // 10 points over 5000 ms is one point per 500 ms, so 499 ms is just short of the first move
    // and 500 ms makes it.
    EXPECT_FALSE(AdvanceProgress(r, last, t0 + 499));
    EXPECT_TRUE(AdvanceProgress(r, last, t0 + 500));
    // The calls run to 6000 ms, time enough for all ten points, but the position still stops at
    // end - 1 = 9.
    for (std::uint32_t k = 2; k <= 12; ++k) AdvanceProgress(r, last, t0 + 500 * k);
    EXPECT_EQ(r.position, 9);
}

// A stand-in code page: every non-ASCII character becomes the two bytes
// 0xB0 0xA1 (a lead byte and a trail byte), as GBK does for Chinese text.
std::string ToFakeAnsi(std::string_view utf8) {
    std::string out;
    // ASCII bytes are copied as they are. Any other UTF-8 character becomes a fixed two-byte pair,
    // so the ANSI length of a mixed string is its ASCII count plus twice its other characters.
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            out += "\xB0\xA1";
            // The rest of the UTF-8 sequence is skipped by its lead byte: 4 bytes from 0xF0, 3
            // from 0xE0, otherwise 2. Continuation bytes are not checked.
            i += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        }
    }
    return out;
}
std::string FromFakeAnsi(std::string_view ansi) {
    std::string out;
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        // A byte of 0x80 or above is read together with the following byte as one character. A
        // lone high byte at the end still gives one character, and then the loop ends.
        if (static_cast<unsigned char>(ansi[i]) >= 0x80) {
            out += "啊";
            ++i;
        } else {
            out += ansi[i];
        }
    }
    return out;
}
// The lead-byte test is what lets CutProgressText step back so it never ends on the first half of
// a pair.
bool FakeLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

TEST(ProgressText, CutToTheLabelWithoutSplittingACharacter) {
    // The codec takes, in order, the conversion to ANSI, the conversion back and the lead-byte
    // test.
    const ProgressTextCodec codec{&ToFakeAnsi, &FromFakeAnsi, &FakeLead};
    std::string chinese;
    for (int i = 0; i < 200; ++i) chinese += "啊";  // 400 ANSI bytes
    struct Row {
        std::string in;
        std::size_t ansi_bytes;
    };
    const Row rows[] = {
        {"正在检查U盘，请稍候...", ToFakeAnsi("正在检查U盘，请稍候...").size()},  // short: unchanged
        {chinese, 254},                                   // 255 would split the 128th character
        {"x" + chinese, 255},                             // one ASCII byte first: 127 characters fit exactly
        {std::string(300, 'a'), 255},
    };
    // Each cut must meet the expected ANSI length and also be a prefix of its input, so the cut
    // only removes text from the end.
    for (const Row& r : rows) {
        const std::string cut = CutProgressText(r.in, codec);
        EXPECT_EQ(ToFakeAnsi(cut).size(), r.ansi_bytes);
        EXPECT_EQ(r.in.compare(0, cut.size(), cut), 0) << "the cut keeps the start";
    }
    // Without a codec the UTF-8 text is cut on a character boundary.
    const std::string cut = CutProgressText(chinese, ProgressTextCodec{});
    EXPECT_EQ(cut.size(), 255u);  // 85 characters of 3 bytes
}

}  // namespace
}  // namespace kv
