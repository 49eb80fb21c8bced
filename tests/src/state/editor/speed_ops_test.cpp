#include "state/editor/speed_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "src/state/editor/planner_test_support.hpp"
#include "src/state/editor/support/sequence_builder.hpp"

namespace tavik::state::editor {
namespace {

using planner_test::outcome;
using test::editor::sec;
using types::AnimatableValue;
using types::Animated;
using types::Keyframe;
using types::Static;
using types::Time;

AnimatableValue<double> linear_keys(std::vector<std::pair<Time, double>> list) {
    Animated<double> a;
    for (auto& [t, v] : list) a.keyframes.push_back(Keyframe<double>{t, v, types::easing::Linear{}});
    return a;
}

TEST(SpeedValidation, SupportedSpeedsAndKeyframeOrder) {
    const std::string range = "Speed values must be finite and between 0.01x and 20x";
    const std::string order = "Speed ramp keyframe times must be strictly increasing";
    struct Case {
        const char* name;
        AnimatableValue<double> speed;
        std::string expected;
    };
    const Case cases[] = {
        {"lowest", Static<double>{0.01}, "ok"},
        {"highest", Static<double>{20}, "ok"},
        {"just above the highest", Static<double>{20.000001}, range},
        {"just below the lowest", Static<double>{0.0099}, range},
        {"negative", Static<double>{-1}, range},
        {"not a number", Static<double>{NAN}, range},
        {"infinite", Static<double>{INFINITY}, range},
        {"no keyframes", Animated<double>{}, "Speed ramp must contain at least one keyframe"},
        {"one keyframe", linear_keys({{sec(0), 2}}), "ok"},
        {"increasing", linear_keys({{sec(0), 1}, {sec(1), 3}, {sec(2), 0.5}}), "ok"},
        {"repeated time", linear_keys({{sec(0), 1}, {sec(1), 3}, {sec(1), 0.5}}), order},
        {"time going back", linear_keys({{sec(1), 1}, {sec(0.5), 3}}), order},
        {"keyframe speed out of range", linear_keys({{sec(0), 1}, {sec(1), 30}}), range},
        {"negative keyframe time", linear_keys({{Time{-1, 1}, 1}}), range},
        {"zero denominator", linear_keys({{Time{1, 0}, 1}}), range},
        // Checked key by key: the bad order of key 2 comes before key 3's speed.
        {"first failure decides", linear_keys({{sec(0), 1}, {sec(0), 1}, {sec(1), 50}}), order},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(validate_clip_speed(c.speed)), c.expected) << c.name;
}

TEST(SpeedValidation, FixedDurationNeedsEnoughSource) {
    const std::string within = "Speed ramp keyframes must stay within the clip duration";
    struct Case {
        const char* name;
        AnimatableValue<double> speed;
        Time duration;
        Time source_start;
        Time source_end;
        double fps;
        std::string expected;
    };
    const Case cases[] = {
        // 50 frames at speed 2 need 100 source frames.
        {"static speed 2, 90 source frames", Static<double>{2}, sec(2), sec(10), sec(13.6), 25,
         "Speed ramp needs 100.000 source frames but only 90 are available"},
        {"static speed 2, exactly enough", Static<double>{2}, sec(2), sec(10), sec(14), 25, "ok"},
        // Keys sampled at each frame start: 1 for 0..24, then the ramp.
        {"keyframed, summed per frame", linear_keys({{sec(0), 1}, {sec(1), 1}, {sec(2), 3}}), sec(2), sec(0), sec(2),
         25, "Speed ramp needs 74.000 source frames but only 50 are available"},
        {"keyframes past the clip end", linear_keys({{sec(0), 1}, {sec(2.5), 1}}), sec(2), sec(0), sec(10), 25, within},
        {"last key at the clip end", linear_keys({{sec(0), 1}, {sec(2), 1}}), sec(2), sec(0), sec(10), 25, "ok"},
        {"an empty clip passes", Static<double>{20}, sec(0), sec(0), sec(0), 25, "ok"},
        {"inverted source counts as none", Static<double>{1}, sec(1), sec(5), sec(4), 25,
         "Speed ramp needs 25.000 source frames but only 0 are available"},
        {"negative duration", Static<double>{1}, Time{-1, 1}, sec(0), sec(1), 25,
         "Speed ramp requires a valid clip duration"},
        {"negative source start", Static<double>{1}, sec(1), Time{-1, 1}, sec(1), 25,
         "Speed ramp requires a valid source range"},
        {"source end beyond 2^32 frames", Static<double>{1}, sec(1), sec(0), Time{std::int64_t{1} << 40, 1}, 25,
         "Speed ramp requires a valid source range"},
        // 29.97 is 30000/1001: 2 s are 60 frames, the half-up rounding of 59.94.
        {"NTSC rate", Static<double>{1.5}, sec(2), sec(0), sec(2.5), 29.97,
         "Speed ramp needs 90.000 source frames but only 75 are available"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(validate_fixed_duration_speed(c.speed, c.duration, c.source_start, c.source_end, c.fps)),
                  c.expected)
            << c.name;
    }
}

TEST(SpeedValidation, PlacementRefusesAnOverlapOnly) {
    test::editor::SequenceBuilder b(25);
    const auto v = b.track();
    const auto clip = b.media(v, sec(0), sec(2));
    b.media(v, sec(4), sec(6));
    const auto s = b.build();
    const auto& clips = s.tracks[0].clips;
    const auto& item = clips[0];
    ASSERT_EQ(item.id(), clip);
    EXPECT_EQ(outcome(validate_speed_placement(clips, item, sec(4))), "ok");
    EXPECT_EQ(outcome(validate_speed_placement(clips, item, sec(4.0009))), "ok");
    EXPECT_EQ(outcome(validate_speed_placement(clips, item, sec(4.5))),
              "speed_change_overlap: Speed change would overlap an existing clip. Enable ripple or make room on "
              "the track before changing speed.");
}

TEST(SpeedKeyframeMutation, KeepsOnlyAValidResult) {
    const auto add_key = [](Time t, double v) {
        return [=](std::vector<Keyframe<double>>& list) -> std::expected<void, TavikError> {
            list.push_back({t, v, types::easing::Linear{}});
            return {};
        };
    };
    AnimatableValue<double> speed = Static<double>{2};
    ASSERT_TRUE(apply_speed_keyframe_mutation(speed, add_key(sec(1), 3)).has_value());
    EXPECT_EQ(speed, linear_keys({{sec(0), 2}, {sec(1), 3}}));

    // An out-of-range result is refused and the speed is kept.
    EXPECT_EQ(outcome(apply_speed_keyframe_mutation(speed, add_key(sec(2), 40))),
              "Speed values must be finite and between 0.01x and 20x");
    EXPECT_EQ(speed, linear_keys({{sec(0), 2}, {sec(1), 3}}));

    // The mutation's own refusal is returned as it is.
    const auto refuse = [](std::vector<Keyframe<double>>&) -> std::expected<void, TavikError> {
        return std::unexpected(TavikError::edit_rejected("No keyframe at that time"));
    };
    EXPECT_EQ(outcome(apply_speed_keyframe_mutation(speed, refuse)), "No keyframe at that time");
    EXPECT_EQ(speed, linear_keys({{sec(0), 2}, {sec(1), 3}}));
}

}  // namespace
}  // namespace tavik::state::editor
