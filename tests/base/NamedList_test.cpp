/*
 * Tests NamedList as a case-insensitive map from names to values that keeps insertion order, and
 * the callback it calls for objects that leave the list; Tracked counts live objects so the tests
 * can see when the list frees one.
 */
#include "base/NamedList.h"

#include <memory>

#include <gtest/gtest.h>

namespace kv {
namespace {

// Keeps a caller's int equal to the number of live instances, so a test can see exactly when the
// list destroys an object.
struct Tracked {
    explicit Tracked(int v, int* alive) : value(v), alive_(alive) { ++*alive_; }
    ~Tracked() { --*alive_; }
    int value;
    int* alive_;
};

TEST(NamedList, NamesAreUniqueIgnoringCaseAndOrderIsKept) {
    NamedList<int> list;
    list.Add("Disk1", 1);
    list.Add("UD", 2);
    list.Add("boot", 3);
    list.Add("disk1", 10);  // replaces in place
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.NameAt(0), "Disk1") << "the first spelling is kept";
    EXPECT_EQ(list.At(0), 10);
    EXPECT_EQ(list.IndexOf("BOOT"), 2);
    EXPECT_EQ(*list.Find("ud"), 2);
    EXPECT_EQ(list.Find("missing"), nullptr);
    EXPECT_TRUE(list.Remove("Ud"));
    EXPECT_FALSE(list.Remove("Ud"));
    EXPECT_EQ(list.IndexOf("boot"), 1) << "lookup follows the shift after a removal";
}

TEST(NamedList, EveryObjectLeavingTheListReachesTheCallbackOnce) {
    int alive = 0;
    std::vector<std::string> handed;
    {
        NamedList<std::unique_ptr<Tracked>> list(
            [&](const std::string& name, std::unique_ptr<Tracked>& obj) {
                handed.push_back(name + "=" + std::to_string(obj->value));
            });
        list.Add("a", std::make_unique<Tracked>(1, &alive));
        list.Add("b", std::make_unique<Tracked>(2, &alive));
        list.Add("A", std::make_unique<Tracked>(3, &alive));  // old "a" handed over and freed
        EXPECT_EQ(alive, 2);
        // Index 1 is still "b", because "A" took over slot 0; b=2 goes to the callback and is
        // freed, leaving only the object named "a".
        list.RemoveAt(1);
        EXPECT_EQ(alive, 1);
        list.Add("c", std::make_unique<Tracked>(4, &alive));
    }
    EXPECT_EQ(alive, 0) << "an owning list frees what it holds";
    // Order of hand-over: a=1 on replacement, b=2 on RemoveAt, then a=3 and c=4 as the list is
    // destroyed, in list order.
    EXPECT_EQ(handed, (std::vector<std::string>{"a=1", "b=2", "a=3", "c=4"}));
}

TEST(NamedList, NonOwningListLeavesObjectsAlone) {
    int alive = 0;
    Tracked x(7, &alive);
    {
        NamedList<Tracked*> list;
        list.Add("x", &x);
        list.Clear();
    }
    EXPECT_EQ(alive, 1);
}

}  // namespace
}  // namespace kv
