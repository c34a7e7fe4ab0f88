// The main window's decisions and texts without a window.
#include "shell/KelvarinTexts.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Disk and free-space sizes below are whole multiples of this; the labels show them with one
// decimal.
constexpr std::int64_t GiB = 1LL << 30;

// The cases fit these rules: a percent appears only when the total is positive and 0 < position <
// total, and it is rounded half up. For example, 1 of 200 is 0.5 and shows 1%.
TEST(KelvarinTexts, ProgressLabelShowsRoundedPercentOnlyWithinTheTotal) {
    struct Case {
        std::int64_t total, position;
        const char* expected;
    } cases[] = {
        {100, 25, "25% 正在写入"},
        {0, 0, "正在写入"},          // no total: the text alone
        {0, 40, "正在写入"},
        {-5, 1, "正在写入"},
        {100, 100, "正在写入"},      // at the total: the text alone
        {100, 130, "正在写入"},
        {100, -1, "正在写入"},
        {3, 1, "33% 正在写入"},      // 33.3 rounds down
        {3, 2, "67% 正在写入"},      // 66.7 rounds up
        {200, 1, "1% 正在写入"},     // 0.5 rounds up
        {1LL << 40, 1LL << 39, "50% 正在写入"},  // byte counts of a download do not overflow
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressLabelText(c.total, c.position, "正在写入"), c.expected) << c.total << "/" << c.position;
}

// A computer with one system disk (C:, D: and a letterless recovery
// partition), a stick with two letters, a letterless stick and an empty
// card reader.
std::vector<DiskRow> Machine(bool second_stick_new) {
    // The fourth field is is_new. With second_stick_new false only the two-letter stick is new;
    // with it true only the letterless one is.
    DiskRow system{0, 500 * GiB, false, false, "WDC WD5000", {}, "", {}};
    // The recovery partition has no letter and so gets no entry in the volume list.
    system.volumes = {{"C:", "", "NTFS", 20 * GiB}, {"", "Recovery", "NTFS", GiB}, {"D:", "DATA", "NTFS", 2 * GiB}};
    DiskRow stick{1, 16 * GiB, true, !second_stick_new, "SanDisk Cruzer", {}, "", {1, "SanDisk", "Cruzer", "4C53", 16ULL << 30, ""}};
    stick.volumes = {{"E:", "USB", "FAT32", 8 * GiB}, {"F:", "EFI", "FAT32", GiB / 2}};
    // A single empty volume with no letter: the entry shows the disk with no letters before the
    // model.
    DiskRow bare{2, 8 * GiB, true, second_stick_new, "Kingston DT", {{"", "", "", 0}}, "", {2, "Kingston", "DT", "0019", 8ULL << 30, ""}};
    // A reader with no medium has size 0, no volumes and no identity, and it is not offered.
    DiskRow reader{3, 0, true, false, "Card Reader", {}, "", {}};
    return {system, stick, bare, reader};
}

TEST(KelvarinTexts, DiskListsGiveOneEntryPerLetteredVolumeAndPerStick) {
    // "c:" still selects C:, so the Windows drive is matched without case.
    const DiskListTexts lists = BuildDiskLists(Machine(false), "c:", 3);
    // A volume with no label shows a fixed local-disk caption. The last field is free space, so 20
    // GiB shows as 20.0 GB.
    EXPECT_EQ(lists.volumes, (std::vector<std::string>{"C: | 本地磁盘 | NTFS | 可用空间：20.0 GB",
                                                        "D: | DATA | NTFS | 可用空间：2.0 GB"}));
    EXPECT_EQ(lists.volume_drives, (std::vector<std::string>{"C:", "D:"}));
    EXPECT_EQ(lists.volume_selected, 0);  // the Windows drive, whatever its case
    // Stick entries show the disk number, the letters joined with commas and the model. The size
    // comes from the disk row, not from the volumes.
    EXPECT_EQ(lists.sticks, (std::vector<std::string>{"(hd1) E:,F: SanDisk Cruzer (16.0 GB)",
                                                       "(hd2) Kingston DT (8.0 GB)"}));
    EXPECT_EQ(lists.stick_disks, (std::vector<int>{1, 2}));
    EXPECT_TRUE(lists.volume_list_enabled);
}

TEST(KelvarinTexts, AWithheldStickIsNotOfferedAndAloneItSaysWhy) {
    const char* why = "无法确定当前系统所在的磁盘，为安全起见不提供目标磁盘。";
    auto withheld = [&](DiskRow d) {
        d.withheld = why;
        return d;
    };
    const std::vector<DiskRow> machine = Machine(false);
    // The program's own stick among others: only the others are listed.
    DiskListTexts lists = BuildDiskLists({machine[0], withheld(machine[1]), machine[2]}, "C:", 3);
    // A withheld stick gets no entry. The stick lists stay parallel, so entry 0 carries disk 2 and
    // disk 2's identity.
    EXPECT_EQ(lists.sticks, std::vector<std::string>{"(hd2) Kingston DT (8.0 GB)"});
    EXPECT_EQ(lists.stick_disks, std::vector<int>{2});
    // The identity a task on the entry is queued with is the entry's own disk's.
    EXPECT_EQ(lists.stick_ids, std::vector<DiskIdentity>{machine[2].identity});
    EXPECT_EQ(lists.stick_notice, "");
    // Nothing offered: the list is empty and says why.
    lists = BuildDiskLists({machine[0], withheld(machine[1]), withheld(machine[2])}, "C:", 3);
    EXPECT_TRUE(lists.sticks.empty());
    EXPECT_EQ(lists.stick_selected, -1);
    EXPECT_EQ(lists.stick_notice, why);
    EXPECT_EQ(lists.volumes.size(), 2u) << "the local volumes stay";
}

TEST(KelvarinTexts, DiskListsSelectTheNewestStickTheWindowsDriveAndFollowThePEVersion) {
    struct Case {
        const char* name;
        std::vector<DiskRow> disks;
        std::string windows_drive;
        int pe_version;
        int stick, volume;
        bool list_enabled;
    } cases[] = {
        {"first stick arrived", Machine(false), "C:", 3, 0, 0, true},
        {"second stick arrived after it", Machine(true), "C:", 3, 1, 0, true},
        {"no stick new: the first", {Machine(false)[0], [] { auto d = Machine(false)[1]; d.is_new = false; return d; }()},
         "D:", 1, 0, 1, false},
        {"no stick at all", {Machine(false)[0]}, "X:", 3, -1, -1, true},
        {"nothing", {}, "C:", 1, -1, -1, false},
    };
    for (const Case& c : cases) {
        const DiskListTexts lists = BuildDiskLists(c.disks, c.windows_drive, c.pe_version);
        EXPECT_EQ(lists.stick_selected, c.stick) << c.name;
        EXPECT_EQ(lists.volume_selected, c.volume) << c.name;
        EXPECT_EQ(lists.volume_list_enabled, c.list_enabled) << c.name;
    }
}

// The highest version offered comes first and carries the recommended suffix. The current version
// is the one checked. A maximum or current of 2 is not offered: the list is then 3 then 1, with no
// suffix and nothing checked.
TEST(KelvarinTexts, PEMenuPutsTheRecommendedVersionFirstAndNeverOffersVersion2) {
    struct Case {
        int max, current;
        std::vector<PEMenuEntry> expected;
    } cases[] = {
        {1, 1, {{1, "Windows 2003 PE(推荐)", true}, {3, "Windows 10 PE x64", false}}},
        {1, 3, {{1, "Windows 2003 PE(推荐)", false}, {3, "Windows 10 PE x64", true}}},
        {3, 1, {{3, "Windows 10 PE x64(推荐)", false}, {1, "Windows 2003 PE", true}}},
        {3, 3, {{3, "Windows 10 PE x64(推荐)", true}, {1, "Windows 2003 PE", false}}},
        {2, 2, {{3, "Windows 10 PE x64", false}, {1, "Windows 2003 PE", false}}},
    };
    for (const Case& c : cases) {
        const auto entries = PEMenuEntries(c.max, c.current);
        ASSERT_EQ(entries.size(), c.expected.size()) << c.max;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].version, c.expected[i].version) << c.max << " " << i;
            EXPECT_EQ(entries[i].caption, c.expected[i].caption) << c.max << " " << i;
            EXPECT_EQ(entries[i].checked, c.expected[i].checked) << c.max << " " << i;
        }
    }
}

TEST(KelvarinTexts, MenuVisibilityRules) {
    struct Case {
        MenuFacts facts;
        MenuVisibility expected;
    } cases[] = {
        {{true, true, false, false, true}, {true, false, true, false}},
        {{true, false, false, false, true}, {false, false, false, false}},  // service switched off
        {{false, true, false, false, true}, {false, false, false, false}},  // offline
        {{false, false, true, false, true}, {false, true, true, false}},    // pending local task
        {{false, false, true, true, true}, {false, false, false, false}},   // ... but a task is busy
        {{false, false, false, false, false}, {false, false, false, true}}, // shortcuts out of date
    };
    for (const Case& c : cases) {
        const MenuVisibility v = DecideMenuVisibility(c.facts);
        EXPECT_EQ(v.download_all, c.expected.download_all);
        EXPECT_EQ(v.cancel_task, c.expected.cancel_task);
        EXPECT_EQ(v.first_separator, c.expected.first_separator);
        EXPECT_EQ(v.make_shortcuts, c.expected.make_shortcuts);
    }
}

TEST(KelvarinTexts, NewVersionQuestionLeavesOutMissingParts) {
    EXPECT_EQ(NewVersionQuestion("2.1.0", "2026-12-01", "修正启动问题", "PE组件"),
              "检测到新版本：2.1.0\r\n\r\n更新时间：2026-12-01\r\n\r\n主程序\r\n修正启动问题\r\n\r\nPE组件\r\n\r\n"
              "是否立即更新最新版本？");
    // With no date and no notes, both those blocks and the main-program heading are left out. The
    // blank-line spacing around the remaining parts stays the same.
    EXPECT_EQ(NewVersionQuestion("2.1.0", "", "", "PE组件"),
              "检测到新版本：2.1.0\r\n\r\nPE组件\r\n\r\n是否立即更新最新版本？");
}

TEST(KelvarinTexts, CloseIsRefusedWhileBusyUnlessARestartIsPending) {
    struct Case {
        bool busy, reboot, stopped;
        CloseStep expected;
    } cases[] = {
        {true, false, false, CloseStep::RefuseBusy},
        {true, true, false, CloseStep::HideAndStop},
        {false, false, false, CloseStep::HideAndStop},
        {false, false, true, CloseStep::Destroy},
        {true, false, true, CloseStep::Destroy},  // the engine stopped: nothing holds the window any more
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideClose(c.busy, c.reboot, c.stopped), c.expected) << c.busy << c.reboot << c.stopped;
}

}  // namespace
}  // namespace kv
