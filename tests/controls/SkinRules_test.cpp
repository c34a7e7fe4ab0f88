/*
 * Checks the controls' skin rules against fixed inputs and expected results: circle percent and
 * geometry, progress-bar fill, image-button faces, and check-box and radio frames. The table tests
 * loop over rows and stream each row's inputs into the failure message, so a failing row names
 * itself.
 */
#include "controls/SkinRules.h"

#include <gtest/gtest.h>

namespace kv::controls {
namespace {

// The percent is (pos - min) / (max - min), rounded: 75 in 50..100 gives 25/50 = 50 %, and 2 in
// 0..3 gives 66.7, so 67. Any pos outside the range, or an empty or inverted range, gives 0.
TEST(CirclePercent, RangeGuardedAndRelativeToMin) {
    struct Row { std::int64_t pos, min, max; int want; };
    const Row rows[] = {
        {25, 0, 100, 25},
        {100, 0, 100, 100},
        {0, 0, 100, 0},
        {150, 0, 100, 0},     // past Max shows 0 %
        {50, 50, 50, 0},      // empty range: no division by zero
        {60, 70, 50, 0},      // inverted range
        {75, 50, 100, 50},    // min > 0: relative to the range, not to Max
        {100, 50, 100, 100},  // was 200 % before the mend
        {40, 50, 100, 0},     // below Min
        {1, 0, 3, 33},
        {2, 0, 3, 67},
        {INT64_MAX, INT64_MIN, INT64_MAX, 100},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CirclePercent(r.pos, r.min, r.max), r.want) << r.pos << " in " << r.min << ".." << r.max;
}

TEST(CircleGeometry, SweepRadiusAndMarquee) {
    // The sweep is percent times 3.6, rounded to whole degrees.
    EXPECT_EQ(CircleSweepDegrees(0), 0);
    EXPECT_EQ(CircleSweepDegrees(25), 90);
    EXPECT_EQ(CircleSweepDegrees(33), 119);  // 118.8 rounds up
    EXPECT_EQ(CircleSweepDegrees(100), 360);
    // The radius is the smaller side times the factor, halved: 100 × 0.9 / 2 = 45, and 120 by 60
    // with 1.0 gives 30.
    EXPECT_EQ(CircleRadius(100, 100, 0.9), 45);
    EXPECT_EQ(CircleRadius(120, 60, 1.0), 30);
    EXPECT_EQ(CircleRadius(100, 100, 1.5), 45);  // refused factor: 0.9
    // A factor as small as 0.05 also gives 45, the same as 0.9.
    EXPECT_EQ(CircleRadius(100, 100, 0.05), 45);
    // The marquee steps up to max, 90 + 10 = 100, and from max it wraps to 1.
    EXPECT_EQ(MarqueeNext(90, 10, 100), 100);
    EXPECT_EQ(MarqueeNext(100, 10, 100), 1);
}

TEST(ProgressBar, FillIgnoresMinAndNeedsPositiveValues) {
    // The fill is pos / max × width, so 25/100 × 200 = 50. A max of 0 gives 0, and 1/3 of 100
    // truncates to 33.
    EXPECT_EQ(ProgressFillWidth(25, 100, 200), 50);
    EXPECT_EQ(ProgressFillWidth(0, 100, 200), 0);
    EXPECT_EQ(ProgressFillWidth(50, 0, 200), 0);
    EXPECT_EQ(ProgressFillWidth(1, 3, 100), 33);
    EXPECT_DOUBLE_EQ(ProgressPercent(0, 100), 0.0);
    EXPECT_DOUBLE_EQ(ProgressPercent(1, 8), 12.5);
}

// For Down buttons, the down flag or Pressed shows Down, while Disabled wins even when down.
TEST(ImageButton, FaceTable) {
    using S = ButtonState;
    struct Row { ButtonType type; S state; bool down; Face want; };
    const Row rows[] = {
        {ButtonType::None, S::Normal, false, Face::Normal},
        {ButtonType::None, S::Over, false, Face::Over},
        {ButtonType::None, S::Pressed, false, Face::Click},
        {ButtonType::None, S::Disabled, false, Face::Disable},
        {ButtonType::Down, S::Over, true, Face::Down},
        {ButtonType::Down, S::Over, false, Face::Over},
        {ButtonType::Down, S::Pressed, false, Face::Down},
        {ButtonType::Down, S::Latched, true, Face::Down},
        {ButtonType::Down, S::Normal, false, Face::Normal},
        {ButtonType::Down, S::Disabled, true, Face::Disable},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FaceFor(r.type, r.state, r.down), r.want)
            << static_cast<int>(r.type) << "/" << static_cast<int>(r.state) << "/" << r.down;
}

TEST(CheckAndRadio, FramesAndCycle) {
    EXPECT_EQ(CheckFrame(CheckState::Unchecked, false, false, true), 0);
    EXPECT_EQ(CheckFrame(CheckState::Checked, true, false, true), 5);
    EXPECT_EQ(CheckFrame(CheckState::Checked, true, true, true), 6);
    EXPECT_EQ(CheckFrame(CheckState::Grayed, true, true, false), 11);
    EXPECT_EQ(NextCheckState(CheckState::Unchecked), CheckState::Checked);
    EXPECT_EQ(NextCheckState(CheckState::Checked), CheckState::Unchecked);
    // Grayed moves to Checked, not to Unchecked.
    EXPECT_EQ(NextCheckState(CheckState::Grayed), CheckState::Checked);
    EXPECT_EQ(RadioFrame(false, false, true), 0);
    EXPECT_EQ(RadioFrame(false, true, true), 1);
    EXPECT_EQ(RadioFrame(true, true, true), 5);
    EXPECT_EQ(RadioFrame(true, true, false), 7);  // disabled and checked
}

}  // namespace
}  // namespace kv::controls
