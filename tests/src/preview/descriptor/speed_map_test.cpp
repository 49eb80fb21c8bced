// Timeline time to source time: freeze, constant speed, ramps and reverse.

#include "preview/descriptor/speed_map.hpp"

#include <gtest/gtest.h>

#include "types/clip/media.hpp"

namespace tavik::preview::descriptor {
namespace {

types::clip::Clip clip_with(types::AnimatableValue<double> speed, bool reverse = false) {
    types::clip::Clip c;
    c.source_in = types::Time{3, 1};
    c.source_out = types::Time{10, 1};
    c.speed = std::move(speed);
    c.reverse = reverse;
    return c;
}

types::Keyframe<double> key(double t, double v) {
    return {types::Time{static_cast<std::int64_t>(t * 1000), 1000}, v, {}};
}

TEST(SpeedMap, SourceTimeOfAClip) {
    const struct {
        const char* what;
        types::clip::Clip clip;
        double offset;
        double source;
    } cases[] = {
        {"constant speed", clip_with(types::Static<double>{1.5}), 2.0, 6.0},
        {"reverse at speed 2", clip_with(types::Static<double>{2.0}, true), 1.0, 8.0},
        {"flat ramp", clip_with(types::Animated<double>{{key(0, 1), key(2, 1)}}), 1.0, 4.0},
        {"single speed key", clip_with(types::Animated<double>{{key(0, 2)}}), 1.0, 5.0},
        {"no speed keys", clip_with(types::Animated<double>{}), 1.0, 4.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(resolve_source_time(c.clip, c.offset), c.source) << c.what;

    auto frozen = clip_with(types::Static<double>{2.0}, true);
    frozen.freeze_frame = 1.25;
    EXPECT_DOUBLE_EQ(resolve_source_time(frozen, 5.0), 1.25);
}

// A ramp from speed 1 to 3 over source 0..2: timeline and source maps are
// inverse, and beyond the last point the last speed continues.
TEST(SpeedMap, RampIsInvertibleAndContinuesPastItsEnds) {
    const std::pair<double, double> points[] = {{0, 1}, {2, 3}};
    const auto map = SpeedMap::from_points(points);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->segments.size(), 8u);
    EXPECT_LT(map->timeline_total, 2.0);
    EXPECT_GT(map->timeline_total, 2.0 / 3);
    for (const double d : {0.0, 0.3, 1.0, 1.7, 2.0}) EXPECT_NEAR(map->source_at(map->timeline_at(d)), d, 1e-12) << d;
    EXPECT_DOUBLE_EQ(map->source_at(map->timeline_total + 1), 2.0 + 3.0);
    const std::pair<double, double> one[] = {{0, 1}};
    EXPECT_FALSE(SpeedMap::from_points(one));
    const std::pair<double, double> same_place[] = {{1, 1}, {1, 2}};
    EXPECT_FALSE(SpeedMap::from_points(same_place));
}

}  // namespace
}  // namespace tavik::preview::descriptor
