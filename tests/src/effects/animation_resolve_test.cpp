// Keyframe sampling and easing: the Bezier solver's results, the segment
// rule, random access against the cursor, and the spatial mappings.

#include "effects/animation_resolve.hpp"

#include <cmath>
#include <fstream>
#include <string>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/non_finite.hpp"
#include "types/spatial/transform.hpp"

namespace tavik::effects {
namespace {

using test::kInf;
using test::kNaN;

using types::AnimatableValue;
using types::Animated;
using types::DimensionValue;
using types::EasingType;
using types::Keyframe;
using types::Static;
using types::Time;
namespace easing = types::easing;

Keyframe<double> key(double seconds, double value, EasingType e = easing::Linear{}) {
    return {Time{static_cast<std::int64_t>(seconds * 1000), 1000}, value, e};
}

TEST(CubicBezier, EndsAndClamps) {
    struct Case {
        double x1, y1, x2, y2, x, expected;
    };
    const Case cases[] = {
        {0.42, 0, 0.58, 1, 0.5, 0.5},  // symmetric
        {0.42, 0, 0.58, 1, 0.0, 0.0},     {0.42, 0, 0.58, 1, 1.0, 1.0}, {0.42, 0, 0.58, 1, -3.0, 0.0},
        {0.42, 0, 0.58, 1, 7.0, 1.0},     {0.1, 5, 0.9, -5, 1.0, 1.0},  // exactly 1 however far y overshoots
        {0, 0, 1, 1, 0.3, 0.3},                                         // the diagonal
        {0.5, 0.5, 0.5, 0.5, 0.25, 0.25},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(cubic_bezier(c.x1, c.y1, c.x2, c.y2, c.x), c.expected)
            << c.x1 << " " << c.y1 << " " << c.x2 << " " << c.y2 << " at " << c.x;
    }
    // x1 and x2 outside [0, 1] act as the nearest bound; y is not clamped.
    EXPECT_EQ(cubic_bezier(-1, 0.3, 0.7, 1, 0.2), cubic_bezier(0, 0.3, 0.7, 1, 0.2));
    EXPECT_EQ(cubic_bezier(0.2, 0.3, 2, 1, 0.6), cubic_bezier(0.2, 0.3, 1, 1, 0.6));
    EXPECT_LT(cubic_bezier(0.3, -0.5, 0.7, 1, 0.05), 0.0);
    EXPECT_GT(cubic_bezier(0.3, 0, 0.7, 1.8, 0.9), 1.0);
}

// Flat starts and ends (x1 = x2 = 1, x1 = x2 = 0) give a zero derivative,
// where only the bisection fallback keeps the solve inside the curve.
TEST(CubicBezier, FlatDerivativeStaysBoundedAndMonotone) {
    for (auto [x1, x2] : {std::pair{1.0, 1.0}, std::pair{0.0, 0.0}, std::pair{1.0, 0.0}}) {
        double previous = 0;
        for (int i = 1; i < 100; ++i) {
            const double y = cubic_bezier(x1, 0, x2, 1, i / 100.0);
            EXPECT_GE(y, previous - 1e-9) << x1 << " " << x2 << " at " << i;
            EXPECT_LE(y, 1.0);
            previous = y;
        }
    }
}

// Web Animations in headless Chromium as the oracle: the table and the page
// that made it live in tests/data/effects/.
TEST(CubicBezier, AgreesWithTheBrowser) {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/effects/cubic_bezier_chromium.jsonl");
    std::size_t rows = 0;
    for (std::string line; std::getline(in, line);) {
        const auto r = nlohmann::json::parse(line);
        const double x1 = r[0], y1 = r[1], x2 = r[2], y2 = r[3], x = r[4], progress = r[5];
        EXPECT_NEAR(cubic_bezier(x1, y1, x2, y2, x), progress, 1e-5) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 252u);
}

TEST(ApplyEasing, EveryKind) {
    EXPECT_EQ(apply_easing(easing::Linear{}, 0.3), 0.3);
    EXPECT_EQ(apply_easing(easing::EaseIn{}, 0.3), cubic_bezier(0.42, 0, 1, 1, 0.3));
    EXPECT_EQ(apply_easing(easing::EaseOut{}, 0.3), cubic_bezier(0, 0, 0.58, 1, 0.3));
    EXPECT_EQ(apply_easing(easing::EaseInOut{}, 0.3), cubic_bezier(0.42, 0, 0.58, 1, 0.3));
    EXPECT_EQ(apply_easing(easing::BezierCurve{0.1, 0.2, 0.3, 0.4}, 0.3),
              cubic_bezier(0.1, 0.2, 0.3, 0.4, 0.3));
    EXPECT_EQ(apply_easing(easing::Hold{}, 0.999), 0.0);
    EXPECT_EQ(apply_easing(easing::Hold{}, 1.0), 1.0);
    EXPECT_EQ(apply_easing(easing::Hold{}, kNaN), 0.0);
    EXPECT_LT(apply_easing(easing::EaseIn{}, 0.3), 0.3);
    EXPECT_GT(apply_easing(easing::EaseOut{}, 0.3), 0.3);
}

struct SampleCase {
    const char* name;
    std::vector<Keyframe<double>> keys;
    double time;
    double expected;
};

std::vector<SampleCase> sample_cases() {
    const std::vector<Keyframe<double>> ramp{key(0, 0), key(1, 10)};
    const std::vector<Keyframe<double>> held{key(0, 0, easing::Hold{}), key(1, 10)};
    const std::vector<Keyframe<double>> twin{key(0, 0), key(1, 5), key(1, 9), key(2, 1)};
    return {
        {"quarter", ramp, 0.25, 2.5},
        {"before the first key", ramp, -1, 0},
        {"after the last key", ramp, 5, 10},
        {"empty track", {}, 3, 0},
        {"one key", {key(4, 7)}, -2, 7},
        {"hold inside the segment", held, 0.9999, 0},
        {"hold at the right key", held, 1, 10},
        {"two keys at one time: exactly there", twin, 1, 5},
        {"two keys at one time: just after", twin, 1.5, 5},
        {"NaN time: last key", ramp, kNaN, 10},
        {"negative infinity", ramp, -kInf, 0},
    };
}

TEST(KeyframeSampling, RandomAccessAndCursorAgree) {
    for (const SampleCase& c : sample_cases()) {
        const AnimatableValue<double> value = Animated<double>{c.keys};
        EXPECT_DOUBLE_EQ(sample_animatable_f64(value, c.time), c.expected) << c.name;
        std::size_t cursor = 0;
        EXPECT_DOUBLE_EQ(sample_keyframes_f64_with_cursor(c.keys, cursor, c.time), c.expected) << c.name;
    }
    EXPECT_EQ(sample_animatable_f64(Static<double>{4.5}, -100), 4.5);
}

TEST(KeyframeSampling, ZeroLengthSegmentGivesTheRightKey) {
    const Keyframe<double> left = key(1, 3, easing::Hold{});
    const Keyframe<double> right{Time{2, 2}, 8, easing::Linear{}};
    EXPECT_EQ(interpolate_segment(left, left.value, right, right.value, 0.5), 8);
}

TEST(KeyframeSampling, CursorMovesForwardAndRestartsWhenTimeGoesBack) {
    const std::vector<Keyframe<double>> keys{key(0, 0), key(1, 10), key(2, 30)};
    std::size_t cursor = 0;
    EXPECT_DOUBLE_EQ(sample_keyframes_f64_with_cursor(keys, cursor, 0.5), 5);
    EXPECT_EQ(cursor, 0u);
    EXPECT_DOUBLE_EQ(sample_keyframes_f64_with_cursor(keys, cursor, 1.5), 20);
    EXPECT_EQ(cursor, 1u);
    EXPECT_DOUBLE_EQ(sample_keyframes_f64_with_cursor(keys, cursor, 2.5), 30);
    EXPECT_EQ(cursor, 2u);
    // Without a reset: the interpolated value, not key 2's.
    EXPECT_DOUBLE_EQ(sample_keyframes_f64_with_cursor(keys, cursor, 0.5), 5);
    EXPECT_EQ(cursor, 0u);
    // A cursor left over from a longer track is no reason for a wrong value.
    cursor = 17;
    EXPECT_DOUBLE_EQ(sample_keyframes_f64_with_cursor(keys, cursor, 1.5), 20);
    cursor = 17;
    EXPECT_DOUBLE_EQ(sample_keyframes_f64_with_cursor(keys, cursor, 9), 30);
}

TEST(KeyframeSampling, CursorScanMatchesRandomAccess) {
    std::vector<Keyframe<double>> keys;
    const EasingType easings[] = {easing::Linear{}, easing::EaseIn{}, easing::Hold{},
                                  easing::BezierCurve{0.2, -0.4, 0.6, 1.3}, easing::EaseInOut{}};
    for (int i = 0; i < 40; ++i) keys.push_back(key(i * 0.5, std::sin(i) * 10, easings[i % 5]));
    const AnimatableValue<double> value = Animated<double>{keys};
    std::size_t cursor = 0;
    for (double s = -1; s < 22; s += 0.037) {
        EXPECT_EQ(sample_keyframes_f64_with_cursor(keys, cursor, s), sample_animatable_f64(value, s)) << s;
    }
}

TEST(MappedSampling, SpatialMappings) {
    using types::Position;
    using types::Scale;
    const auto x_of = [](std::uint32_t w) {
        return [w](const Position& p) { return position_fraction(p.x, w); };
    };
    const auto width_of = [](std::uint32_t w) {
        return [w](const Scale& s) { return size_fraction(s.width, w); };
    };
    const Position centre{DimensionValue::percent(50), DimensionValue::percent(50)};
    EXPECT_EQ(
        sample_animatable_mapped_f64(AnimatableValue<Position>{Static<Position>{centre}}, 0, 9, x_of(1920)),
        0.0);
    const Position px0{DimensionValue::px(0), DimensionValue::px(0)};
    EXPECT_EQ(sample_animatable_mapped_f64(AnimatableValue<Position>{Static<Position>{px0}}, 0, 9, x_of(0)),
              0.0);
    // Zero-sized frames give 0 for sizes too, never an infinity or NaN.
    const Scale px_scale{DimensionValue::px(640), DimensionValue::px(360)};
    EXPECT_EQ(
        sample_animatable_mapped_f64(AnimatableValue<Scale>{Static<Scale>{px_scale}}, 0, 1, width_of(0)),
        0.0);
    EXPECT_EQ(size_fraction(DimensionValue::px(640), 1280), 0.5);
    EXPECT_EQ(size_fraction(DimensionValue::percent(25), 0), 0.25);
    EXPECT_EQ(position_fraction(DimensionValue::percent(75), 0), 0.25);
    EXPECT_EQ(position_fraction(DimensionValue::px(480), 1920), 0.25);

    // Keys are mapped before interpolation; an empty track gives the fallback.
    const AnimatableValue<Scale> track = Animated<Scale>{{
        {Time{0, 1}, Scale{DimensionValue::percent(100), DimensionValue::percent(100)}, easing::Linear{}},
        {Time{2, 1}, Scale{DimensionValue::px(960), DimensionValue::px(540)}, easing::Linear{}},
    }};
    EXPECT_DOUBLE_EQ(sample_animatable_mapped_f64(track, 1, 1.0, width_of(1920)), 0.75);
    EXPECT_DOUBLE_EQ(sample_animatable_mapped_f64(track, 3, 1.0, width_of(1920)), 0.5);
    EXPECT_EQ(sample_animatable_mapped_f64(AnimatableValue<Scale>{Animated<Scale>{}}, 1, 1.0, width_of(1920)),
              1.0);
}

}  // namespace
}  // namespace tavik::effects
