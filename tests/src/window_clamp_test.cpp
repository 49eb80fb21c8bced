#include "window_clamp.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::window_clamp {
namespace {

TEST(WindowClamp, FramesAreKeptInsideTheWorkAreaAndAboveTheMinimum) {
    const Frame work{0, 25, 1920, 1055};
    const Size minimum{960, 640};
    struct Case {
        const char* name;
        Frame frame;
        std::optional<Frame> expected;
    };
    const std::vector<Case> cases = {
        {"fits", {100, 100, 1200, 800}, std::nullopt},
        {"off the right edge", {1500, 100, 1200, 800}, Frame{720, 100, 1200, 800}},
        {"above the work area", {100, 0, 1200, 800}, Frame{100, 25, 1200, 800}},
        {"too small grows to the minimum", {100, 100, 400, 300}, Frame{100, 100, 960, 640}},
        {"larger than the display shrinks to it", {-50, -50, 4000, 3000}, Frame{0, 25, 1920, 1055}},
        {"on a display that is gone", {5000, 3000, 1200, 800}, Frame{720, 280, 1200, 800}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clamp_to_work_area_with_minimum(c.frame, work, minimum), c.expected) << c.name;
    }
    // A work area smaller than the minimum: the area wins.
    EXPECT_EQ(clamp_to_work_area_with_minimum({0, 0, 500, 500}, {0, 0, 800, 600}, minimum), Frame({0, 0, 800, 600}));
    // The far edge saturates at the largest position instead of wrapping to
    // a negative one (which would throw the window to the far left).
    const auto max = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(clamp_to_work_area_with_minimum({max, 0, 10, 10}, {max - 5, 0, 100, 100}, {0, 0}), std::nullopt);
    EXPECT_EQ(clamp_to_work_area_with_minimum({max - 20, 0, 10, 10}, {max - 5, 0, 100, 100}, {0, 0}),
              Frame({max - 5, 0, 10, 10}));
}

TEST(WindowClamp, MinimumSizeInPointsAtTheScalePlusDecorations) {
    EXPECT_EQ(minimum_outer_size(1.0, {0, 0}), Size({960, 640}));
    EXPECT_EQ(minimum_outer_size(2.0, {0, 37}), Size({1920, 1317}));
    EXPECT_EQ(minimum_outer_size(1.25, {2, 2}), Size({1202, 802}));
    EXPECT_EQ(minimum_outer_size(0.0, {0, 0}), Size({960, 640}));
    EXPECT_EQ(minimum_outer_size(std::numeric_limits<double>::quiet_NaN(), {0, 0}), Size({960, 640}));
}

}  // namespace
}  // namespace tavik::window_clamp
