// The small decisions of the boot-stick tasks that are easy to get wrong:
// the 98 % rule on 64-bit sizes and the order in which a tree is moved.
#include <gtest/gtest.h>

#include "usbmaker/StickSteps.h"

namespace kv {
namespace {

constexpr std::int64_t MB = 1048576;

TEST(StickSteps, EfiBigEnoughIsNinetyEightPercentOfTheBranchSize) {
    struct Row {
        std::int64_t size;
        std::int64_t efi_mb;
        bool big_enough;
    } rows[] = {
        {300 * MB, 300, true},
        {294 * MB, 300, true},                     // exactly 98 %
        {294 * MB - 1, 300, false},
        {0, 300, false},                           // no EFI partition
        {5000 * MB, 4096, true},                   // past 4 GiB: no wrap to a small size
        {(4096ll + 16) * MB, 8192, false},         // 4 GiB and a bit is not 8 GiB
        {300 * MB, 0, false},                      // a branch size of 0 is never "enough"
    };
    for (const Row& r : rows) EXPECT_EQ(EfiBigEnough(r.size, r.efi_mb), r.big_enough) << r.size << " " << r.efi_mb;
}

TEST(StickSteps, MoveTreeEmptiesEveryFolderBeforeRemovingIt) {
    const std::vector<TreeEntry> listed = {
        {"K:\\a", true},        {"K:\\a\\z.txt", false}, {"K:\\a\\Sub", true}, {"K:\\a\\Sub\\b.txt", false},
        {"K:\\a b", true},      {"K:\\a\\sub2", true},    {"K:\\A\\x.txt", false},
        {"K:\\ab\\y.txt", false},  // beside the source, not in it
    };
    const std::vector<TreeMove> moves = PlanMoveTree(listed, "K:\\a", "K:\\KVR\\T");
    std::vector<std::string> order;
    for (const TreeMove& m : moves) order.push_back(m.from + " -> " + m.to + (m.folder ? " (folder)" : ""));
    EXPECT_EQ(order, (std::vector<std::string>{
                         "K:\\a\\z.txt -> K:\\KVR\\T\\z.txt",
                         "K:\\A\\x.txt -> K:\\KVR\\T\\x.txt",
                         "K:\\a\\Sub\\b.txt -> K:\\KVR\\T\\Sub\\b.txt",
                         "K:\\a\\sub2 -> K:\\KVR\\T\\sub2 (folder)",
                         "K:\\a\\Sub -> K:\\KVR\\T\\Sub (folder)",
                         "K:\\a -> K:\\KVR\\T (folder)",
                     }));
}

}  // namespace
}  // namespace kv
