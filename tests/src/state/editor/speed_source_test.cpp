#include "state/editor/speed_source.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "timing_fixture.hpp"

namespace tavik::state::editor::testing {
namespace {

using types::AnimatableValue;
using types::Static;

// Expected ticks from python3: with y = the double product x * 300300,
// round(Fraction(y)) halves away from zero, then Fraction(r, 300300).
TEST(SpeedSourceTickRounding, MatchesExactRoundingOfTheDoubleProduct) {
    struct Case {
        double seconds;
        Time expected;
    };
    const Case cases[] = {
        {1.5 / 300300, T(1, 150150)},       // exactly 1.5 ticks: away from zero
        {-1.5 / 300300, T(-1, 150150)},
        {2.5 * (1.0 / 7000), T(107, 300300)},
        {1.0 / 3, T(1, 3)},
        {0.1, T(1, 10)},
        {-0.0000012, Time{0, 1}},           // rounds to zero: 0/1, not -0/300300
        {std::numeric_limits<double>::quiet_NaN(), Time{0, 1}},
    };
    for (const auto& c : cases) {
        const Time got = round_to_ticks(c.seconds);
        EXPECT_EQ(got, c.expected) << c.seconds;
    }
}

TEST(SpeedSourceTravel, StaticAndKeyframedSpeeds) {
    struct Case {
        const char* name;
        AnimatableValue<double> speed;
        Time from;
        Time to;
        Time expected;
    };
    // A linear ramp 1 -> 3 over the first second at 25 fps: the 25 frame
    // starts sample 1 + 2i/25, summing to 49, so 49/25 s of source.
    const auto ramp = keys({{T(0), 1.0}, {T(1), 3.0}});
    const Case cases[] = {
        {"speed 1 is exact, not quantised", Static<double>{1.0}, T(0), T(1, 7), T(1, 7)},
        {"speed 2 over a third", Static<double>{2.0}, T(0), T(1, 3), T(2, 3)},
        {"negative speed counts by magnitude", Static<double>{-2.0}, T(0), T(1, 3), T(2, 3)},
        {"backwards range is negative", Static<double>{2.0}, T(1, 3), T(0), T(-2, 3)},
        {"speed 0.5 quantised", Static<double>{0.5}, T(0), T(1, 7), T(1, 14)},
        {"ramp summed per frame", ramp, T(0), T(1), T(49, 25)},
        {"ramp backwards", ramp, T(1), T(0), T(-49, 25)},
        // 0.5 s is frame 12.5, rounded to 13: 19.24 frames of source over
        // 25 fps, 0.7696 s = 231110.88 ticks (python3 Fraction) -> 231111.
        {"ramp to a half frame", ramp, T(0), T(1, 2), T(77037, 100100)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_travel(c.speed, c.from, c.to, 25.0), c.expected) << c.name;
    }
}

TEST(SpeedSourceTravel, KeyframedSpeedWithoutAFrameRateDoesNotStop) {
    EXPECT_EQ(source_travel(keys({{T(0), 2.0}}), T(0), T(1), 0.0), T(1));
    EXPECT_EQ(source_travel(keys({{T(0), 2.0}}), T(0), T(1),
                            std::numeric_limits<double>::quiet_NaN()),
              T(1));
}

TEST(SpeedSourceWindow, ResamplesPerFrameAndMergesStraightRuns) {
    // Linear 1 -> 3: only the two ends survive.
    const auto window = speed_window(keys({{T(0), 1.0}, {T(1), 3.0}}), T(0), T(1), 25.0);
    const auto& list = std::get<types::Animated<double>>(window).keyframes;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].time, T(0));
    EXPECT_DOUBLE_EQ(list[0].value, 1.0);
    EXPECT_EQ(list[1].time, T(1));
    EXPECT_DOUBLE_EQ(list[1].value, 3.0);

    // A bend at 1 s is kept; the window is rebased to start at 0.
    const auto bent = speed_window(keys({{T(0), 1.0}, {T(1), 2.0}, {T(2), 2.0}}), T(2, 5), T(2), 25.0);
    const auto& b = std::get<types::Animated<double>>(bent).keyframes;
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].time, T(0));
    EXPECT_DOUBLE_EQ(b[0].value, 1.4);
    EXPECT_EQ(b[1].time, T(3, 5));
    EXPECT_DOUBLE_EQ(b[1].value, 2.0);
    EXPECT_EQ(b[2].time, T(8, 5));
    for (const auto& k : b) EXPECT_TRUE(std::holds_alternative<types::easing::Linear>(k.easing));

    // Inverted window: keyframed with no keys. Static speeds pass unchanged.
    const auto empty = speed_window(keys({{T(0), 1.0}}), T(2), T(1), 25.0);
    EXPECT_TRUE(std::get<types::Animated<double>>(empty).keyframes.empty());
    EXPECT_EQ(speed_window(Static<double>{2.0}, T(2), T(1), 25.0), (AnimatableValue<double>{Static<double>{2.0}}));
}

TEST(SpeedSourceSplit, ForwardReversedAndAudioRanges) {
    const auto v = uid(100);
    {
        auto left = media(1, v, T(10), T(20), T(4), T(24), 2.0);
        auto right = left;
        right.timeline_in = T(11);
        split_media(left, right, 25.0);
        EXPECT_EQ(left.timeline_out, T(11));
        EXPECT_EQ(left.source_in, T(4));
        EXPECT_EQ(left.source_out, T(6));  // 1 s at speed 2
        EXPECT_EQ(right.source_in, T(6));
        EXPECT_EQ(right.source_out, T(24));
        EXPECT_EQ(right.timeline_out, T(20));
    }
    {
        auto left = media(1, v, T(0), T(10), T(0), T(10));
        left.reverse = true;
        left.audio_source_out = T(30);
        auto right = left;
        right.timeline_in = T(3);
        split_media(left, right, 25.0);
        // The left piece plays the later part of the source backwards.
        EXPECT_EQ(left.source_in, T(7));
        EXPECT_EQ(left.source_out, T(10));
        EXPECT_EQ(right.source_in, T(0));
        EXPECT_EQ(right.source_out, T(7));
        EXPECT_EQ(left.audio_source_in, T(27));
        EXPECT_EQ(right.audio_source_out, T(27));
    }
    {
        auto left = media(1, v, T(0), T(2), T(0), T(4));
        left.speed = keys({{T(0), 1.0}, {T(2), 3.0}});
        auto right = left;
        right.timeline_in = T(1);
        split_media(left, right, 25.0);
        // 25 frames of 1 + i/25: 25 + 12 = 37 frames of source.
        EXPECT_EQ(left.source_out, T(37, 25));
        EXPECT_EQ(right.source_in, T(37, 25));
        const auto& lk = std::get<types::Animated<double>>(left.speed).keyframes;
        const auto& rk = std::get<types::Animated<double>>(right.speed).keyframes;
        ASSERT_EQ(lk.size(), 2u);
        ASSERT_EQ(rk.size(), 2u);
        EXPECT_DOUBLE_EQ(lk.back().value, 2.0);
        EXPECT_DOUBLE_EQ(rk.front().value, 2.0);
        EXPECT_EQ(rk.back().time, T(1));
    }
}

TEST(SpeedSourceRoll, EdgesMoveTheMatchingSourcePoint) {
    const auto v = uid(100);
    auto end = media(1, v, T(0), T(10), T(0), T(5), 0.5);
    roll_end(end, T(-2), 25.0);
    EXPECT_EQ(end.timeline_out, T(8));
    EXPECT_EQ(end.source_out, T(4));  // half the timeline amount

    auto start = media(1, v, T(0), T(10), T(0), T(20), 2.0);
    start.audio_source_in = T(100);
    roll_start(start, T(1), 25.0);
    EXPECT_EQ(start.timeline_in, T(1));
    EXPECT_EQ(start.source_in, T(2));
    EXPECT_EQ(start.audio_source_in, T(102));

    auto reversed = media(1, v, T(0), T(10), T(0), T(10));
    reversed.reverse = true;
    roll_start(reversed, T(1), 25.0);
    EXPECT_EQ(reversed.source_in, T(0));
    EXPECT_EQ(reversed.source_out, T(9));
    roll_end(reversed, T(-1), 25.0);
    EXPECT_EQ(reversed.source_in, T(1));
}

TEST(SpeedSourceSlide, OnlyPlainStaticSpeedsScale) {
    const auto v = uid(100);
    auto clip = media(1, v, T(0), T(10), T(0), T(20), 2.0);
    EXPECT_EQ(slide_source_delta(clip, T(1, 3)), T(2, 3));
    auto frozen = clip;
    frozen.freeze_frame = 1.0;
    EXPECT_EQ(slide_source_delta(frozen, T(1, 3)), T(1, 3));
    auto reversed = clip;
    reversed.reverse = true;
    EXPECT_EQ(slide_source_delta(reversed, T(1, 3)), T(1, 3));
    auto negative = clip;
    negative.speed = Static<double>{-2.0};
    EXPECT_EQ(slide_source_delta(negative, T(1, 3)), T(2, 3));
}

}  // namespace
}  // namespace tavik::state::editor::testing
