// The moments of a video look and the tiles of its contact sheets.

#include "agent/tools/video_look.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavik::commands::agent_tools::video_look {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> with_times(double duration, std::vector<double> times, std::optional<double> seconds = {}) {
    return look_times(duration, seconds, std::span<const double>(times));
}

TEST(VideoLookTimes, SpreadDefaultCountsAndEnds) {
    struct Row {
        double duration;
        std::size_t count;
    };
    for (const Row& row : {Row{6, 8}, Row{60, 20}, Row{600, 30}, Row{25.5, 9}, Row{22.5, 8}, Row{0, 1},
                           Row{kNan, 1}, Row{-4, 1}}) {
        const std::vector<double> moments = look_times(row.duration, std::nullopt, std::nullopt);
        EXPECT_EQ(moments.size(), row.count) << row.duration;
        EXPECT_EQ(moments.front(), 0.0) << row.duration;
        if (std::isfinite(row.duration) && row.duration > 0) {
            EXPECT_DOUBLE_EQ(moments.back(), row.duration - 0.1) << row.duration;
        }
    }
    // 0.05 s of video: every spread moment falls on 0, one remains.
    EXPECT_EQ(look_times(0.05, std::nullopt, std::nullopt), std::vector<double>{0.0});
    EXPECT_EQ(spread_count(kInf), 8u);
    EXPECT_EQ(spread_count(kNan), 8u);
    EXPECT_EQ(spread_count(22.5), 8u);  // 7.5 rounds away from zero to 8
    EXPECT_EQ(spread_count(28.5), 10u);  // 9.5 to 10
}

TEST(VideoLookTimes, TimesThenSecondsClampedSortedAndThinned) {
    EXPECT_EQ(with_times(10, {12, -3, 5}), (std::vector<double>{0, 5, 10}));
    EXPECT_EQ(with_times(10, {kNan, 4, kInf, 6}), (std::vector<double>{4, 6}));
    // One remaining time is the answer even when `seconds` is given.
    EXPECT_EQ(with_times(10, {kNan, 7}, 2.0), std::vector<double>{7});
    // The gap is measured to the moment kept before, not the one dropped.
    EXPECT_EQ(with_times(10, {3.012, 3.006, 3, 5}), (std::vector<double>{3, 3.012, 5}));
    // No finite time: `seconds`, clamped; without it the spread default.
    EXPECT_EQ(with_times(10, {kNan}, 2.5), std::vector<double>{2.5});
    EXPECT_EQ(with_times(10, {}, 12.0), std::vector<double>{10});
    EXPECT_EQ(look_times(10, -1.0, std::nullopt), std::vector<double>{0});
    EXPECT_EQ(with_times(30, {}).size(), 10u);
    EXPECT_EQ(look_times(30, kNan, std::nullopt).size(), 10u);
    EXPECT_EQ(look_times(kNan, 3.0, std::nullopt), std::vector<double>{0});

    std::vector<double> many;
    for (int i = 40; i > 0; --i) many.push_back(i);
    const std::vector<double> kept = with_times(100, many);
    ASSERT_EQ(kept.size(), 30u);
    EXPECT_EQ(kept.front(), 1.0);
    EXPECT_EQ(kept.back(), 30.0);
}

TEST(VideoLookSheets, TilesPerSheet) {
    struct Row {
        std::size_t count;
        std::vector<std::size_t> sizes;
    };
    for (const Row& row : {Row{0, {}}, Row{1, {1}}, Row{8, {8}}, Row{10, {10}}, Row{11, {6, 5}}, Row{12, {6, 6}},
                           Row{25, {9, 9, 7}}, Row{30, {10, 10, 10}}}) {
        EXPECT_EQ(sheet_sizes(row.count), row.sizes) << row.count;
    }
}

}  // namespace
}  // namespace tavik::commands::agent_tools::video_look
