#include "types/caption/projection/ass_motion.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::types::caption::projection::ass_motion {
namespace {

using inline_tags::AssMove;
using inline_tags::AssPos;

constexpr double kResX = 384;
constexpr double kResY = 288;

// A keyframe or static point in script pixels, time in milliseconds.
struct Expected {
    Time time;
    double x;
    double y;
};

Position at(double x, double y) {
    return {DimensionValue::percent(x / kResX * 100), DimensionValue::percent(y / kResY * 100)};
}

AnimatableValue<Position> fixed(double x, double y) { return Static<Position>{at(x, y)}; }

AnimatableValue<Position> moving(std::vector<Expected> frames) {
    Animated<Position> a;
    for (const Expected& f : frames) a.keyframes.push_back({f.time, at(f.x, f.y), easing::Linear{}});
    return a;
}

AssMove move(double x1, double y1, double x2, double y2,
             std::optional<std::pair<double, double>> times = std::nullopt) {
    return AssMove{x1, y1, x2, y2, times};
}

struct Case {
    std::string name;
    inline_tags::AssPlacement placement;
    Time duration;
    AnimatableValue<Position> expected;
};

TEST(AssMotionTest, PlacementsBecomePercentPointsOrLinearKeyframes) {
    const Time two{2, 1};
    const std::vector<Case> cases = {
        {"pos", AssPos{192, 144}, two, fixed(192, 144)},
        {"move over the whole cue", move(0, 0, 384, 288), two, moving({{{0, 1}, 0, 0}, {{2, 1}, 384, 288}})},
        {"move inside a window", move(0, 0, 100, 0, std::pair{500.0, 1500.0}), two,
         moving({{{0, 1}, 0, 0}, {{1, 2}, 0, 0}, {{3, 2}, 100, 0}, {{2, 1}, 100, 0}})},
        {"window written backwards", move(0, 0, 100, 0, std::pair{1500.0, 500.0}), two,
         moving({{{0, 1}, 0, 0}, {{1, 2}, 0, 0}, {{3, 2}, 100, 0}, {{2, 1}, 100, 0}})},
        {"window before the cue is the whole cue", move(0, 0, 100, 0, std::pair{-10.0, -5.0}), two,
         moving({{{0, 1}, 0, 0}, {{2, 1}, 100, 0}})},
        {"window past the end is cut at the end", move(0, 0, 100, 0, std::pair{1000.0, 3000.0}), two,
         moving({{{0, 1}, 0, 0}, {{1, 1}, 0, 0}, {{2, 1}, 50, 0}})},
        {"jump inside the cue", move(0, 0, 100, 0, std::pair{700.0, 700.0}), two,
         moving({{{0, 1}, 0, 0}, {{7, 10}, 0, 0}, {{7, 10}, 100, 0}, {{2, 1}, 100, 0}})},
        {"jump after the cue", move(0, 0, 100, 0, std::pair{3000.0, 3000.0}), two, fixed(0, 0)},
        {"move that stays", move(5, 5, 5, 5), two, fixed(5, 5)},
        {"no length, window around 0", move(0, 0, 100, 0, std::pair{-100.0, 100.0}), Time{0, 1}, fixed(50, 0)},
        {"no length, no window", move(0, 0, 100, 0), Time{0, 1}, fixed(0, 0)},
        {"no length, window after 0", move(0, 0, 100, 0, std::pair{10.0, 100.0}), Time{0, 1}, fixed(0, 0)},
        {"negative length counts as none", move(0, 0, 100, 0), Time{-1, 1}, fixed(0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(project_ass_placement(c.placement, c.duration, kResX, kResY), c.expected) << c.name;
    }
}

TEST(AssMotionTest, KeyframeTimesSitOnTheTickGrid) {
    const std::vector<std::pair<double, Time>> cases = {
        {0, {0, 1}},           {1, {1, 1001}},     {1.0 / 3.0, {1, 3003}}, {500, {1, 2}},
        {-1, {-1, 1001}},      {2000, {2, 1}},     {0.001, {0, 1}},       {0.5, {1, 2002}},
    };
    for (const auto& [ms, time] : cases) EXPECT_EQ(keyframe_time_from_ms(ms), time) << ms;
    // Far outside the grid's range the ticks saturate instead of overflowing.
    EXPECT_EQ(keyframe_time_from_ms(1e300), (Time{std::numeric_limits<std::int64_t>::max() / 7, 42900}));
    EXPECT_EQ(keyframe_time_from_ms(std::nan("")), (Time{0, 1}));
}

TEST(AssMotionTest, AnimatedOrStaticKeepsKeyframesOnlyWhenTheValueChanges) {
    const Keyframe<Position> a{{0, 1}, at(1, 2), easing::Linear{}};
    const Keyframe<Position> b{{1, 1}, at(1, 2), easing::Linear{}};
    const Keyframe<Position> c{{2, 1}, at(3, 2), easing::Linear{}};
    EXPECT_EQ(animated_or_static({a, b}), (AnimatableValue<Position>{Static<Position>{at(1, 2)}}));
    EXPECT_EQ(animated_or_static({a, c}), (AnimatableValue<Position>{Animated<Position>{{a, c}}}));
    // Same number, other unit: a change.
    Keyframe<Position> px = b;
    px.value.x.unit = DimensionUnit::Px;
    EXPECT_TRUE(std::holds_alternative<Animated<Position>>(animated_or_static({a, px})));
    // A NaN equals nothing, not even itself.
    Keyframe<Position> nan = a;
    nan.value.x.value = std::nan("");
    EXPECT_TRUE(std::holds_alternative<Animated<Position>>(animated_or_static({nan, nan})));
}

}  // namespace
}  // namespace tavik::types::caption::projection::ass_motion
