// Motion sample times: even spreads without change, the edge counts, spans
// that give the single time 0, a capped large change, clamped tile centres,
// and the strip's tile changes (alpha included).

#include "agent/tools/look_motion.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tavik::commands::agent_tools::look_motion {
namespace {

TEST(MotionTimes, SpreadsEvenlyWithoutChangeAndHandlesEdges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> changes;
        std::size_t n;
        double span, last;
        std::vector<double> times;
    };
    const Case cases[] = {
        {{}, 5, 10, 9.9, {0, 9.9 / 4, 9.9 / 2, 9.9 * 3 / 4, 9.9}},
        {{0, 0, 0}, 3, 4, 3.9, {0, 1.95, 3.9}},
        {{5, 1}, 1, 10, 9.9, {0}},
        {{5, 1}, 2, 10, 9.9, {0, 9.9}},
        {{5, 1}, 0, 10, 9.9, {}},
        {{5, 1}, 4, 0, 9.9, {0}},
        {{5, 1}, 4, -1, 9.9, {0}},
        {{5, 1}, 4, nan, 9.9, {0}},
        {{5, 1}, 4, 10, nan, {0}},
    };
    for (const Case& c : cases) {
        const auto times = motion_times(c.changes, c.n, c.span, c.last);
        ASSERT_EQ(times.size(), c.times.size()) << c.n << " over " << c.span;
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.times[i], 1e-9) << i;
    }
}

TEST(MotionTimes, DenserWhereThePictureChangesAndNeverPastLast) {
    // Nine tiles over 9 s: a busy stretch between tiles 2 and 5.
    const std::vector<double> changes = {0, 0, 20, 20, 20, 0, 0, 0};
    const auto times = motion_times(changes, 10, 9, 8.9);
    ASSERT_EQ(times.size(), 10u);
    std::size_t busy = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(times[i], times[i - 1]);
        }
        EXPECT_LE(times[i], 8.9);
        if (times[i] >= 2.5 && times[i] <= 5.5) ++busy;
    }
    EXPECT_GE(busy, 4u);  // a third of the span, well over a third of the looks (3 when even)
    EXPECT_DOUBLE_EQ(times.front(), 0);
    EXPECT_DOUBLE_EQ(times.back(), 8.9);

    // One change far larger than the rest is capped: it draws at most about
    // one step between its two tile centres.
    const std::vector<double> spike = {1, 1, 1, 1000, 1, 1, 1, 1};
    const auto spread = motion_times(spike, 10, 9, 8.9);
    std::size_t inside = 0;
    for (const double t : spread) {
        if (t > 3.5 && t < 4.5) ++inside;
    }
    EXPECT_LE(inside, 2u);

    // 30 tiles over 1 s with last 0.9: the later tile centres are clamped.
    const auto clamped = motion_times(std::vector<double>(29, 3), 12, 1, 0.9);
    for (const double t : clamped) EXPECT_LE(t, 0.9);
}

TEST(StripChanges, MeanByteDifferenceOfNeighbouringTiles) {
    // Three 2 x 1 tiles: the second differs from the first by 10 in every
    // colour byte; the third only in alpha, by 100.
    const std::vector<std::uint8_t> rgba = {
        0,  0,  0,  255, 0,  0,  0,  255,  // tile 0
        10, 10, 10, 255, 10, 10, 10, 255,  // tile 1
        10, 10, 10, 155, 10, 10, 10, 155,  // tile 2
    };
    const Strip strip{6, 1, rgba};
    const auto changes = strip_changes(strip, 3);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_DOUBLE_EQ(changes[0], 60.0 / 8);
    EXPECT_DOUBLE_EQ(changes[1], 200.0 / 8);
    EXPECT_TRUE(strip_changes(strip, 1).empty());
    EXPECT_TRUE(strip_changes(strip, 0).empty());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::look_motion
