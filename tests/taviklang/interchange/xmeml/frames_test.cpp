#include "taviklang/interchange/xmeml/frames.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace taviklang::interchange::xmeml {
namespace {

struct FramesCase {
    std::int64_t frames;
    double rate;
    std::int64_t num;
    std::uint32_t den;
    std::optional<ast::Timecode> timecode;
};

TEST(XmemlFrames, FramesToDurationReadsTheTimecodeAtTheRoundedRate) {
    const double ntsc = 30000.0 / 1001.0;
    const FramesCase cases[] = {
        {0, 25, 0, 1, std::nullopt},
        {-5, 25, 0, 1, std::nullopt},
        {10, 0, 0, 1, std::nullopt},
        {10, -24, 0, 1, std::nullopt},
        {10, std::nan(""), 0, 1, std::nullopt},
        {90061, 25, 90061, 25, ast::Timecode{1, 0, 2, 11, 25}},
        {3, 0.25, 12, 1, std::nullopt},
        // Counted as non-drop timecode: the reading, not frames / rate.
        {1800, ntsc, 60, 1, ast::Timecode{0, 1, 0, 0, ntsc}},
        // One frame lands on the 1/300300 grid, not on 1001/30000.
        {1, ntsc, 167, 5005, ast::Timecode{0, 0, 0, 1, ntsc}},
        {48, 24, 2, 1, ast::Timecode{0, 0, 2, 0, 24}},
    };
    for (const FramesCase& c : cases) {
        const ast::Duration d = frames_to_duration(c.frames, c.rate);
        EXPECT_EQ(d.time, ast::Time::from_rational(c.num, c.den)) << c.frames << " at " << c.rate;
        EXPECT_EQ(d.timecode, c.timecode) << c.frames << " at " << c.rate;
        EXPECT_FALSE(d.frame_count);
        EXPECT_EQ(300300 % d.time.den, 0u);
    }
}

TEST(XmemlFrames, HugeCountsAndRatesStayDefined) {
    const ast::Duration a = frames_to_duration(std::numeric_limits<std::int64_t>::max(), 1e300);
    ASSERT_TRUE(a.timecode);
    EXPECT_EQ(a.timecode->hours, 0u);
    const ast::Duration b = frames_to_duration(std::numeric_limits<std::int64_t>::max(), 1);
    ASSERT_TRUE(b.timecode);
    EXPECT_EQ(b.timecode->hours, std::numeric_limits<std::uint32_t>::max());
}

TEST(XmemlFrames, FramesAtUsesAMatchingTimecodeAsWritten) {
    const auto tc = [](std::uint32_t h, std::uint32_t m, std::uint32_t s, std::uint32_t f, double fps) {
        return ast::Duration{ast::Time::from_rational(0, 1), ast::Timecode{h, m, s, f, fps}, std::nullopt};
    };
    EXPECT_EQ(frames_at(tc(1, 0, 0, 12, 29.97), 29.97), 108012);
    // A timecode at another rate: the (here zero) seconds count.
    EXPECT_EQ(frames_at(tc(1, 0, 0, 12, 25), 29.97), 0);
    EXPECT_EQ(frames_at(tc(4294967295u, 0, 0, 0, 1e18), 1e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(frames_at(ast::Duration::from_rational(5, 2), 25), 63);  // 62.5 rounds away from zero
    EXPECT_EQ(frames_at(ast::Duration::from_rational(-5, 2), 25), -63);
    EXPECT_EQ(frames_at(ast::Duration::from_rational(1, 1), std::nan("")), 0);
    EXPECT_EQ(frames_at(ast::Duration::from_rational(1, 1), 1e300), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace taviklang::interchange::xmeml
