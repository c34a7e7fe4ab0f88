/*
 * Checks Arrange and StandardLayout, which work out the message box's placement without opening
 * any window. Measure charges 10 px per byte, so every expected width can be worked out by hand.
 * Arrange takes the plain dialog's base layout, the check-box texts, the button captions and a
 * countdown position. It returns the placed boxes and buttons, the grown client size and the index
 * of the counting button. The boxes take the buttons' old top, 100 here, and the buttons move down
 * by extra_height.
 */
#include "shell/MessageBoxExLayout.h"

#include <gtest/gtest.h>

namespace kv::msgbox {
namespace {

// 10 px per byte: widths are easy to read in the expectations.
int Measure(std::string_view s) { return static_cast<int>(s.size()) * 10; }

// A dialog 300 wide with three 80-wide standard buttons at top 100 and the
// message label at x 60.
class ArrangeTest : public ::testing::Test {
protected:
    BaseLayout base{300, 140, {60, 20, 200, 40}, {{20, 100, 80, 25}, {110, 100, 80, 25}, {200, 100, 80, 25}}};
    // Uses base as it stands at the call, so a test may change it first.
    Layout Run(const std::vector<std::string>& checks, const std::vector<std::string>& captions, int countdown = 0) {
        return Arrange(base, checks, captions, countdown, Measure);
    }
};

// One row adds 36: 140 + 36 = 176, and the buttons go from 100 to 136. A box is its text width
// plus kCheckHeight, so "A" is 27 wide.
TEST_F(ArrangeTest, TwoBoxesSideBySideAndDialog36Taller) {
    const Layout l = Run({"A", "B"}, {"OK"});
    EXPECT_EQ(l.extra_height, 36);
    EXPECT_EQ(l.client_height, 176);
    ASSERT_EQ(l.checks.size(), 2u);
    EXPECT_EQ(l.checks[0].rect, (Rect{60, 100, 10 + kCheckHeight, kCheckHeight}));
    EXPECT_EQ(l.checks[1].rect.top, 100);
    EXPECT_EQ(l.checks[1].rect.left, 60 + 27 + kGap);
    EXPECT_EQ(l.buttons[0].rect.top, 136);
}

// The button pitch is 80 + 12 = 92; the third button stays in the list but is hidden.
TEST_F(ArrangeTest, SurplusButtonsHiddenAndVisibleOnesCentred) {
    const Layout l = Run({}, {"是(&Y)", "否(&N)"});
    ASSERT_EQ(l.buttons.size(), 3u);
    EXPECT_TRUE(l.buttons[0].visible);
    EXPECT_TRUE(l.buttons[1].visible);
    EXPECT_FALSE(l.buttons[2].visible);
    EXPECT_EQ(l.buttons[1].caption, "否(&N)");
    // (300 - 2 * 92 + 12) / 2 = 64
    EXPECT_EQ(l.buttons[0].rect.left, 64);
    EXPECT_EQ(l.buttons[1].rect.left, 64 + 92);
    EXPECT_EQ(l.extra_height, 0);
    EXPECT_EQ(l.client_height, 140);
}

TEST_F(ArrangeTest, CentringHalvesTowardsZero) {
    base.client_width = 301;  // (301 - 92 + 12) / 2 = 110.5 -> 110
    EXPECT_EQ(Run({}, {"x"}).buttons[0].rect.left, 110);
}

TEST_F(ArrangeTest, CaptionBeforeBarAndHintAfterIt) {
    const Layout l = Run({"不再显示(&S)|以后不再提示"}, {"确定"});
    ASSERT_EQ(l.checks.size(), 1u);
    EXPECT_EQ(l.checks[0].caption, "不再显示(&S)");
    EXPECT_EQ(l.checks[0].tooltip, "以后不再提示");
    EXPECT_EQ(l.checks[0].rect.width, Measure("不再显示(&S)") + kCheckHeight);
}

// Boxes that end a row do not set the column width, so "ddddddd" leaves the second column at col1.
// The second row moves the buttons to 160.
TEST_F(ArrangeTest, LineBreakEndsRowAndColumnsAlign) {
    // Row 0: "aaaa" then "b\r\n"; row 1: "cc", "ddddddd\r\n" (last text: no extra 24).
    const Layout l = Run({"aaaa", "b\r\n", "cc", "ddddddd\r\n"}, {"OK"});
    EXPECT_EQ(l.extra_height, 36 + 24);
    ASSERT_EQ(l.checks.size(), 4u);
    EXPECT_EQ(l.checks[1].caption, "b");
    EXPECT_EQ(Run({"a|hint\r\n", "b"}, {"OK"}).checks[0].tooltip, "hint");
    EXPECT_EQ(l.checks[0].rect.top, 100);
    EXPECT_EQ(l.checks[1].rect.top, 100);
    EXPECT_EQ(l.checks[2].rect.top, 100 + kCheckHeight + kGap);
    EXPECT_EQ(l.checks[3].rect.top, 100 + kCheckHeight + kGap);
    // W = widest box not ending its row: "aaaa" = 40 + 17.
    const int col1 = 60 + (40 + kCheckHeight + kGap);
    EXPECT_EQ(l.checks[0].rect.left, 60);
    EXPECT_EQ(l.checks[1].rect.left, col1);
    EXPECT_EQ(l.checks[2].rect.left, 60);
    EXPECT_EQ(l.checks[3].rect.left, col1);
    EXPECT_EQ(l.buttons[0].rect.top, 160);
}

// The client grows to the widest row plus the label's left margin on both sides.
TEST_F(ArrangeTest, DialogWidensForTheWidestRow) {
    const Layout l = Run({std::string(40, 'x')}, {"OK"});
    // 2 * 60 + 400 + 17
    EXPECT_EQ(l.client_width, 537);
    EXPECT_EQ(l.buttons[0].rect.left, (537 - 92 + 12) / 2);
}

TEST_F(ArrangeTest, BlankTextsMakeNoBoxAndNoHeight) {
    const Layout l = Run({" ", ""}, {"OK"});
    EXPECT_TRUE(l.checks.empty());
    EXPECT_EQ(l.extra_height, 0);
    EXPECT_EQ(l.client_width, 300);
}

// The countdown is a 1-based position: 2 picks index 1, 0 picks none, and the position of a hidden
// button gives -1.
TEST_F(ArrangeTest, CountdownButtonByPosition) {
    EXPECT_EQ(Run({}, {"a", "b"}, 2).countdown_button, 1);
    EXPECT_EQ(Run({}, {"a", "b"}, 0).countdown_button, -1);
    EXPECT_EQ(Run({}, {"a"}, 3).countdown_button, -1);  // hidden button
}

// The label starts at 56 and the client ends 12 below the buttons; CountdownCaption appends the
// seconds in brackets.
TEST(StandardLayout, ButtonsBelowMessageAndIcon) {
    const BaseLayout b = StandardLayout({200, 16, true, 2});
    EXPECT_EQ(b.label.left, 56);
    ASSERT_EQ(b.buttons.size(), 2u);
    EXPECT_GE(b.buttons[0].top, b.label.bottom());
    EXPECT_GE(b.buttons[0].top, 44);
    EXPECT_GE(b.client_width, b.label.right());
    EXPECT_EQ(b.client_height, b.buttons[0].bottom() + 12);
    EXPECT_EQ(CountdownCaption("确定(&O)", 5), "确定(&O)(5)");
}

}  // namespace
}  // namespace kv::msgbox
