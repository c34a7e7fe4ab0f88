// The one scaling rule of every window: design (96-DPI) pixels to device
// pixels and back, and rectangles by their edges.
#include "base/Dpi.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv {
namespace {

TEST(Dpi, ScalesRoundingHalfAwayFromZero) {
    struct Row {
        int dpi, design, device;
    };
    const Row rows[] = {
        {96, 13, 13},   {144, 13, 20},  // 19.5
        {144, 1, 2},    {144, 3, 5},    // 1.5, 4.5
        {120, 3, 4},    {168, 7, 12},   // 3.75, 12.25
        {192, 79, 158}, {144, -3, -5},  // -4.5
        {144, 0, 0},    {288, 640, 1920},
    };
    for (const Row& r : rows) EXPECT_EQ(Dpi(r.dpi).Scale(r.design), r.device) << r.dpi << " " << r.design;
}

TEST(Dpi, UnscaleRoundsUpSoAMeasuredWidthNeverShrinks) {
    EXPECT_EQ(Dpi(144).UnscaleCeil(20), 14);  // 13.3
    EXPECT_EQ(Dpi(144).UnscaleCeil(21), 14);
    EXPECT_EQ(Dpi(96).UnscaleCeil(21), 21);
    for (int dpi : {96, 120, 144, 168, 192, 240})
        for (int device = 0; device <= 600; ++device)
            ASSERT_GE(Dpi(dpi).Scale(Dpi(dpi).UnscaleCeil(device)), device) << dpi << " " << device;
}

TEST(Dpi, RectanglesThatTouchStillTouch) {
    // Two page buttons one above the other, and the pages' container.
    const Dpi::Rect upper{1, 126, 100, 79}, lower{1, 205, 100, 79}, container{101, 126, 399, 513};
    for (int dpi : {96, 120, 144, 168, 192}) {
        const Dpi d(dpi);
        EXPECT_EQ(d.Scale(upper).bottom(), d.Scale(lower).top) << dpi;
        EXPECT_EQ(d.Scale(upper).right(), d.Scale(container).left) << dpi;
        // Each edge within half a pixel of the exact product.
        const Dpi::Rect c = d.Scale(container);
        const double f = dpi / 96.0;
        EXPECT_LE(std::abs(c.right() - container.right() * f), 0.5) << dpi;
        EXPECT_LE(std::abs(c.bottom() - container.bottom() * f), 0.5) << dpi;
    }
}

TEST(Dpi, AFailedQueryMeansTheDesignScale) {
    EXPECT_EQ(Dpi(0).Value(), 96);
    EXPECT_EQ(Dpi(-1).Value(), 96);
    EXPECT_EQ(Dpi(100000).Value(), 96);
    EXPECT_TRUE(Dpi().IsDesign());
    EXPECT_FLOAT_EQ(Dpi(144).Factor(), 1.5f);
}

}  // namespace
}  // namespace kv
