// Where a program time lands on a sequence's frame grid.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "mlt_engine/frame/render.hpp"

namespace tavik::commands::mlt_frame {
namespace {

TEST(LocateFrameIndex, TimesLandOnTheFrameThatHoldsThemAndStopAtTheLastFrame) {
    struct Case {
        double time;
        std::uint32_t num, den, count, index;
    };
    const Case cases[] = {
        {0.0, 25, 1, 100, 0},
        {-0.0, 25, 1, 100, 0},
        {0.039, 25, 1, 100, 0},
        {0.04, 25, 1, 100, 1},
        {10.0, 25, 1, 100, 99},
        // 15 × 1001 ÷ 30000 multiplies back to just under 15.
        {0.5005, 30000, 1001, 1000, 15},
        {1e12, 25, 1, 4294967295u, 4294967294u},
    };
    for (const Case& c : cases) {
        auto index = locate_frame_index(c.time, c.num, c.den, c.count);
        ASSERT_TRUE(index) << c.time;
        EXPECT_EQ(*index, c.index) << c.time;
    }
}

TEST(LocateFrameIndex, BadTimesRatesAndEmptySequencesAreRefused) {
    struct Case {
        double time;
        std::uint32_t num, den, count;
        const char* text;
    };
    const Case cases[] = {
        {-0.01, 25, 1, 10, "invalid MLT frame time -0.01"},
        {std::numeric_limits<double>::quiet_NaN(), 25, 1, 10, "invalid MLT frame time NaN"},
        {std::numeric_limits<double>::infinity(), 25, 1, 10, "invalid MLT frame time inf"},
        {1.0, 0, 1, 10, "invalid MLT frame rate 0/1"},
        {1.0, 25, 0, 10, "invalid MLT frame rate 25/0"},
        {1.0, 25, 1, 0, "MLT sequence has no renderable frames"},
    };
    for (const Case& c : cases) {
        auto index = locate_frame_index(c.time, c.num, c.den, c.count);
        ASSERT_FALSE(index) << c.text;
        EXPECT_EQ(index.error().to_string(), c.text);
    }
}

}  // namespace
}  // namespace tavik::commands::mlt_frame
