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

// The time is frames / rate, exactly for an exact rate; the notation is the
// timecode read at the rounded rate.
TEST(XmemlFrames, FramesToDurationIsExactAndNotedAsTimecodeAtTheRoundedRate) {
    const double ntsc = 30000.0 / 1001.0;
    const double film = 24000.0 / 1001.0;
    const FramesCase cases[] = {
        {0, 25, 0, 1, std::nullopt},
        {-5, 25, 0, 1, std::nullopt},
        {10, 0, 0, 1, std::nullopt},
        {10, -24, 0, 1, std::nullopt},
        {10, std::nan(""), 0, 1, std::nullopt},
        {90061, 25, 90061, 25, ast::Timecode{1, 0, 2, 11, 25}},
        {3, 0.25, 12, 1, std::nullopt},
        // Noted as non-drop timecode, timed as 1800 frames: 60.06 s, not
        // the 60 s the timecode reads.
        {1800, ntsc, 3003, 50, ast::Timecode{0, 1, 0, 0, ntsc}},
        {1, ntsc, 1001, 30000, ast::Timecode{0, 0, 0, 1, ntsc}},
        // 146 s of film at 23.976: the reading 00:02:25:20 would be three
        // frames short.
        {3500, film, 7007, 48, ast::Timecode{0, 2, 25, 20, film}},
        {48, 24, 2, 1, ast::Timecode{0, 0, 2, 0, 24}},
        // A decimal rate counts as the fraction it is written as.
        {2997, 29.97, 100, 1, ast::Timecode{0, 1, 39, 27, 29.97}},
    };
    for (const FramesCase& c : cases) {
        const ast::Duration d = frames_to_duration(c.frames, c.rate);
        EXPECT_EQ(d.time, ast::Time::from_rational(c.num, c.den)) << c.frames << " at " << c.rate;
        EXPECT_EQ(d.timecode, c.timecode) << c.frames << " at " << c.rate;
        EXPECT_FALSE(d.frame_count);
        // And back to the same frame.
        if (c.frames > 0 && c.rate > 0) { EXPECT_EQ(frames_at(ast::Duration{d.time, {}, {}}, c.rate), c.frames); }
    }
    // A rate without an exact form lands on the 1/300300 grid.
    const ast::Duration pi = frames_to_duration(7, 3.14159);
    EXPECT_EQ(300300 % pi.time.den, 0u);
    EXPECT_EQ(frames_at(ast::Duration{pi.time, {}, {}}, 3.14159), 7);
}

TEST(XmemlFrames, DifferencesAndConversionsRoundOnce) {
    const double film = 24000.0 / 1001.0;
    const ast::Time a = ast::Time::from_rational(1001, 24000);          // frame 1
    const ast::Time b = ast::Time::from_rational(3500LL * 1001, 24000);  // frame 3500
    EXPECT_EQ(frames_between(a, b, film), 3499);
    EXPECT_EQ(frames_between(b, a, film), 0);
    // 3499 frames of film are 3648.3 frames at 25: the nearest is 3648.
    EXPECT_EQ(convert_frames(3499, film, 25), 3648);
    EXPECT_EQ(convert_frames(-4, 25, 25), 0);
    EXPECT_EQ(convert_frames(5, 0, 25), 0);
    const ast::Time max{std::numeric_limits<std::int64_t>::max(), 1};
    EXPECT_EQ(frames_between(ast::Time{std::numeric_limits<std::int64_t>::min(), 1}, max, 1000),
              std::numeric_limits<std::int64_t>::max());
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
