/*
 * Checks the disk decision functions against tables of cases. Each table holds plain inputs and
 * the answer wanted: capacity facts for making and upgrading a stick, partition lists for finding
 * and clearing the EFI partition, disk identities before and after a wait, protected disk numbers,
 * volume labels for FORMAT, and CHKDSK report text. Nothing here touches a real disk, so these
 * rules can be changed and checked here before the backend tests run.
 */
#include "disks/DiskDecisions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

// Sizes are in binary megabytes, so kUD is 1,048,576,000 bytes and kEfi is 314,572,800 bytes; the
// boundary cases below are built from these exact sums.
constexpr std::int64_t MB = 1048576;
constexpr std::int64_t kUD = 1000 * MB;
constexpr std::int64_t kEfi = 300 * MB;

// The cases pin the order of the classes: a disk that is not listed is TooSmall even at 8 GB. At 4
// GiB (4,294,967,296 bytes) or more it is Ample whatever the area sizes. Below that, it is
// UDAndEfiFit when it holds kUD + kEfi (1,363,148,800 bytes), OnlyUDFits when it holds kUD alone,
// and TooSmall otherwise.
TEST(DiskDecisions, CapacityClassesForMaking) {
    using enum MakeCapacity;
    struct Case { const char* name; bool listed; std::int64_t size; std::int64_t ud; MakeCapacity want; };
    const Case cases[] = {
        {"3.9 GB stick: both areas fit", true, 3'900'000'000, kUD, UDAndEfiFit},
        {"1.2 GB stick: only the hidden area fits", true, 1'200'000'000, kUD, OnlyUDFits},
        {"0.9 GB stick: nothing fits", true, 900'000'000, kUD, TooSmall},
        {"8 GB stick: room whatever the sizes", true, 8'000'000'000, 50'000 * MB, Ample},
        {"exactly 4 GiB", true, 4294967296, 50'000 * MB, Ample},
        {"one byte under 4 GiB with a huge area", true, 4294967295, 50'000 * MB, TooSmall},
        {"areas fill the stick exactly", true, kUD + kEfi, kUD, UDAndEfiFit},
        {"one byte short for both", true, kUD + kEfi - 1, kUD, OnlyUDFits},
        {"hidden area exactly fills the stick", true, kUD, kUD, OnlyUDFits},
        {"not listed", false, 8'000'000'000, kUD, TooSmall},
    };
    // Only Listed and DiskSize are set, so the class must not depend on the other CapacityFacts
    // fields.
    for (const Case& c : cases) {
        CapacityFacts f;
        f.Listed = c.listed;
        f.DiskSize = c.size;
        EXPECT_EQ(MakeCapacityClass(f, c.ud, kEfi), c.want) << c.name;
    }
}

// Pinned order: NotListed first, then UDAreaTooSmall when the hidden data is under kUD. An EFI
// partition of at least 98 % of kEfi is EfiBigEnough; otherwise EFI size plus free space must
// reach kEfi (200 MB + 100 MB = 300 MB passes, one byte less fails).
TEST(DiskDecisions, CapacityClassesForUpgrading) {
    const std::int64_t ninety_eight = kEfi - kEfi / 50;  // 0.98 x 300 MB, a whole byte count
    using enum UpgradeCapacity;
    struct Case {
        const char* name;
        bool listed;
        std::int64_t ud_data;
        bool has_efi;
        std::int64_t efi_size, free;
        UpgradeCapacity want;
    };
    const Case cases[] = {
        {"hidden area smaller than needed", true, kUD - 1, true, kEfi, 0, UDAreaTooSmall},
        {"EFI partition at 98 %", true, kUD, true, ninety_eight, 0, EfiBigEnough},
        {"EFI partition larger than needed", true, kUD, true, 2 * kEfi, 0, EfiBigEnough},
        {"EFI partition just under 98 %, data free enough", true, kUD, true, ninety_eight - 1, kEfi, EfiCanGrow},
        {"EFI partition plus free space reach it exactly", true, kUD, true, 200 * MB, 100 * MB, EfiCanGrow},
        {"EFI partition plus free space one byte short", true, kUD, true, 200 * MB, 100 * MB - 1, EfiCannotGrow},
        {"no EFI partition, free space enough", true, kUD, false, 0, kEfi, EfiCanGrow},
        {"no EFI partition, free space short", true, kUD, false, 0, kEfi - 1, EfiCannotGrow},
        {"not listed", false, kUD, true, kEfi, kEfi, NotListed},
    };
    // UDDataSize, HasEfiPartition, EfiPartitionSize and FirstPartitionFree are the facts the
    // upgrade class reads; DiskSize stays at its default.
    for (const Case& c : cases) {
        CapacityFacts f;
        f.Listed = c.listed;
        f.UDDataSize = c.ud_data;
        f.HasEfiPartition = c.has_efi;
        f.EfiPartitionSize = c.efi_size;
        f.FirstPartitionFree = c.free;
        EXPECT_EQ(UpgradeCapacityClass(f, kUD, kEfi), c.want) << c.name;
    }
}

// Builds a partition with only the fields the EFI rules look at; every other TPartitionInfo field
// keeps its default.
TPartitionInfo Part(int index, std::uint8_t type, const char* fs, const char* label, std::int64_t length) {
    TPartitionInfo p;
    p.PartitionIndex = index;
    p.MbrType = type;
    p.FileSystem = fs;
    p.VolumeLabel = label;
    p.Length = length;
    return p;
}

// An NTFS partition may still be chosen, by the index-one fallback even when labelled EFI, but it
// must never pass as a target for destructive use. A FAT32-typed first partition labelled EFI is
// found as Labelled yet refused, because a confirmed EFI partition cannot be at index 0.
TEST(DiskDecisions, AnNtfsDataPartitionIsNeverClearedAsEfi) {
    struct Case { const char* name; std::vector<TPartitionInfo> parts; EfiMatch match; int position; };
    const Case cases[] = {
        {"second partition NTFS, unlabelled",
         {Part(0, 0x0C, "FAT32", "DATA", 8000 * MB), Part(1, 0x07, "NTFS", "", 200 * MB)},
         EfiMatch::IndexOneFallback, 1},
        {"second partition NTFS, labelled EFI",
         {Part(0, 0x07, "NTFS", "DATA", 8000 * MB), Part(1, 0x07, "NTFS", "EFI", 200 * MB)},
         EfiMatch::IndexOneFallback, 1},
        {"first partition NTFS, only partition",
         {Part(0, 0x07, "NTFS", "", 8000 * MB)}, EfiMatch::None, -1},
        {"FAT32 typed partition 0 labelled EFI before an NTFS data partition",
         {Part(0, 0x0B, "FAT32", "EFI", 200 * MB), Part(1, 0x07, "NTFS", "DATA", 8000 * MB)},
         EfiMatch::Labelled, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EfiChoice choice = ChooseEfiPartition(c.parts);
        EXPECT_EQ(choice.Match, c.match);
        EXPECT_EQ(choice.Position, c.position);
        // Every refusal must carry a message, since the caller has nothing else to show.
        const auto use = EfiPartitionForDestructiveUse(c.parts, kEfi);
        EXPECT_FALSE(use);
        EXPECT_FALSE(use.error.empty());
    }
}

// Together the rows give the rule: label EFI in any case, file system FAT or FAT32, index not 0,
// length above 0 and at most twice the EFI size (600 MB passes, one byte more fails).
TEST(DiskDecisions, ConfirmedEfiPartitionTable) {
    struct Case { const char* name; TPartitionInfo part; bool confirmed; };
    const Case cases[] = {
        {"made by us", Part(1, 0x0B, "FAT32", "EFI", kEfi), true},
        {"label in lower case", Part(1, 0x0B, "FAT32", "efi", kEfi), true},
        {"FAT16", Part(2, 0x1B, "FAT", "EFI", kEfi), true},
        {"exactly twice the size", Part(1, 0x0B, "FAT32", "EFI", 2 * kEfi), true},
        {"one byte over twice", Part(1, 0x0B, "FAT32", "EFI", 2 * kEfi + 1), false},
        {"first partition", Part(0, 0x0B, "FAT32", "EFI", kEfi), false},
        {"exFAT", Part(1, 0x0B, "exFAT", "EFI", kEfi), false},
        {"NTFS", Part(1, 0x07, "NTFS", "EFI", kEfi), false},
        {"other label", Part(1, 0x0B, "FAT32", "EFI2", kEfi), false},
        {"no label", Part(1, 0x0B, "FAT32", "", kEfi), false},
        {"empty size", Part(1, 0x0B, "FAT32", "EFI", 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsConfirmedEfiPartition(c.part, kEfi), c.confirmed) << c.name;
    // With an EFI size of 0 the upper bound is 0, so no partition can be confirmed.
    EXPECT_FALSE(IsConfirmedEfiPartition(Part(1, 0x0B, "FAT32", "EFI", kEfi), 0)) << "EFI size unknown";
}

// With a confirmed partition at position 1, the choice and the destructive-use answer agree on it.
TEST(DiskDecisions, EfiPartitionChoiceAndDestructiveUse) {
    // Data, then our EFI partition, then a stray FAT32 partition without the label.
    const std::vector<TPartitionInfo> parts = {Part(0, 0x07, "NTFS", "DATA", 8000 * MB),
                                               Part(1, 0x0B, "FAT32", "EFI", kEfi),
                                               Part(2, 0x0C, "FAT32", "", kEfi)};
    EXPECT_EQ(ChooseEfiPartition(parts).Position, 1);
    const auto use = EfiPartitionForDestructiveUse(parts, kEfi);
    ASSERT_TRUE(use) << use.error;
    EXPECT_EQ(*use, 1);

    // Without the label the last typed partition is taken - and then refused.
    std::vector<TPartitionInfo> unlabelled = parts;
    // Clearing the label and retyping index 2 as 0x1B leaves only types to go by, so the last
    // typed partition wins the choice but fails confirmation.
    unlabelled[1].VolumeLabel = "";
    unlabelled[2].MbrType = 0x1B;
    const EfiChoice choice = ChooseEfiPartition(unlabelled);
    EXPECT_EQ(choice.Match, EfiMatch::TypeOnly);
    EXPECT_EQ(choice.Position, 2);
    EXPECT_FALSE(EfiPartitionForDestructiveUse(unlabelled, kEfi));
    // An empty partition list is refused, not answered with a position.
    EXPECT_FALSE(EfiPartitionForDestructiveUse({}, kEfi));
}

// Every field of the identity is filled, so each case below can change exactly one of them.
DiskIdentity Stick(int number) {
    DiskIdentity d;
    d.number = number;
    d.vendor = "Generic";
    d.product = "Flash Disk";
    d.serial = "0123456789AB";
    d.size = 16'000'000'000;
    d.instance_path = "USBSTOR\\DISK&VEN_GENERIC&PROD_FLASH_DISK&REV_1.00\\7&2A8B5C1D&0&1";
    return d;
}

// Any difference in vendor, product, serial, size or instance path means the disk was replaced,
// and a missing disk gets its own message. A protected number is refused even when unchanged, and
// number -1 means none was chosen. A passing check has an empty error.
TEST(DiskDecisions, TargetIdentityTable) {
    const std::vector<ProtectedDisk> protected_disks = {{0, ProtectedRole::WindowsDirectory},
                                                        {1, ProtectedRole::PageFile}};
    struct Case {
        const char* name;
        DiskIdentity queued;
        std::optional<DiskIdentity> now;
        bool ok;
        const char* message;
    };
    // Takes a plain function pointer, so only captureless lambdas can be passed as the edit.
    auto changed = [](void (*edit)(DiskIdentity&)) {
        DiskIdentity d = Stick(2);
        edit(d);
        return std::optional<DiskIdentity>(d);
    };
    const Case cases[] = {
        {"same stick", Stick(2), Stick(2), true, ""},
        {"stick gone", Stick(2), std::nullopt, false, "目标磁盘已不存在，任务已停止。"},
        {"other serial", Stick(2), changed([](DiskIdentity& d) { d.serial = "0123456789AC"; }), false,
         "目标磁盘已更换，任务已停止。"},
        {"other size", Stick(2), changed([](DiskIdentity& d) { d.size -= 512; }), false, "目标磁盘已更换，任务已停止。"},
        {"other product", Stick(2), changed([](DiskIdentity& d) { d.product = "USB DISK"; }), false,
         "目标磁盘已更换，任务已停止。"},
        {"other vendor", Stick(2), changed([](DiskIdentity& d) { d.vendor = ""; }), false,
         "目标磁盘已更换，任务已停止。"},
        // Same make, size and serial in another port: only the device tells.
        {"identical twin", Stick(2), changed([](DiskIdentity& d) { d.instance_path += "&2"; }), false,
         "目标磁盘已更换，任务已停止。"},
        {"device tree silent now", Stick(2), changed([](DiskIdentity& d) { d.instance_path.clear(); }), false,
         "目标磁盘已更换，任务已停止。"},
        {"Windows disk, unchanged", Stick(0), Stick(0), false, "该磁盘上有正在运行的系统或本程序，不能作为目标磁盘。"},
        {"page-file disk, unchanged", Stick(1), Stick(1), false, "该磁盘上有正在运行的系统或本程序，不能作为目标磁盘。"},
        {"no number", Stick(-1), Stick(-1), false, "没有选择目标磁盘。"},
    };
    for (const Case& c : cases) {
        const Status s = CheckTarget(c.queued, c.now, protected_disks);
        EXPECT_EQ(s.ok, c.ok) << c.name;
        EXPECT_EQ(s.error, c.message) << c.name;
    }
}

// Numbers in the protected list and -1 are refused; any other number is offered.
TEST(DiskDecisions, ProtectedDisksAreNeverOffered) {
    const std::vector<ProtectedDisk> protected_disks = {{0, ProtectedRole::SystemPartition},
                                                        {3, ProtectedRole::RunningProgram}};
    struct Case { int number; bool offered; };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, false}, Case{-1, false}})
        EXPECT_EQ(MayOfferAsTarget(c.number, protected_disks), c.offered) << c.number;
    // With no protected disks, disk 0 is offered like any other.
    EXPECT_TRUE(MayOfferAsTarget(0, {}));
}

// Blanks are dropped, not rejected, because FORMAT takes the label as one word. Quotes, wildcards,
// slashes, pipes, angle brackets, colons, tabs and newlines reject the whole label with a message.
// Non-ASCII letters pass unchanged.
TEST(DiskDecisions, FormatLabels) {
    struct Case { const char* label; bool ok; const char* want; };
    const Case cases[] = {
        {"My Stick", true, "MyStick"},         // FORMAT takes one word: blanks go
        {" KVR  USB ", true, "KVRUSB"},
        {"A&B Co", true, "A&BCo"},             // '&' is a label character; FORMAT runs without cmd.exe
        {"", true, ""},
        {"U盘", true, "U盘"},
        {"a\"b", false, ""},
        {"a*b", false, ""}, {"a?b", false, ""}, {"a/b", false, ""}, {"a\\b", false, ""},
        {"a|b", false, ""}, {"a<b", false, ""}, {"a>b", false, ""}, {"a:b", false, ""},
        {"a\tb", false, ""}, {"a\nb", false, ""},
    };
    for (const Case& c : cases) {
        const auto r = FormatLabel(c.label);
        EXPECT_EQ(static_cast<bool>(r), c.ok) << c.label;
        // The value is only read when the label was accepted, so a wrongly refused label fails the
        // bool check and is not dereferenced.
        if (c.ok && r) {
            EXPECT_EQ(*r, c.want) << c.label;
        }
        if (!c.ok) {
            EXPECT_FALSE(r.error.empty()) << c.label;
        }
    }
}

// A report counts as failed when any line reads as a problem; an empty report has none.
TEST(DiskDecisions, CheckReportsWithProblemsAreFailures) {
    struct Case { const char* report; bool problem; };
    const Case cases[] = {
        {"The type of the file system is NTFS.\r\nWindows has scanned the file system and found no problems.\r\n", false},
        {"Windows found problems with the file system.\r\nRun CHKDSK with the /F (fix) option to correct these.\r\n", true},
        {"Errors found. CHKDSK cannot continue in read-only mode.\n", true},
        {"Correcting errors in the master file table's (MFT) BITMAP attribute.\n", true},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(FirstCheckProblem(c.report).has_value(), c.problem) << c.report;
    // Leading and trailing blanks are trimmed, and of two problem lines only the first is
    // returned.
    EXPECT_EQ(*FirstCheckProblem("ok\r\n  Windows found problems with the file system.  \r\nErrors found\r\n"),
              "Windows found problems with the file system.");
    // This line is marked apart as free space marked as allocated and does not count as a problem
    // on its own.
    EXPECT_TRUE(ClassifyCheckLine("1 KB of free space marked as allocated").free_space_alloc);
    EXPECT_FALSE(ClassifyCheckLine("1 KB of free space marked as allocated").problem);
}

}  // namespace
}  // namespace kv
