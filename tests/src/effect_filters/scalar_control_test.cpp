#include "effect_filters/scalar_control.hpp"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "effects/animation_resolve.hpp"
#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using mlt::timeline::AutomationPoint;
using testing::key;
using types::Animated;
using types::AnimatableValue;
using types::EasingType;
using types::Keyframe;
using types::Static;
using Points = std::vector<AutomationPoint>;

constexpr ScalarTiming k30{30, 1, 90};
constexpr ScalarRange kUnit{0, 1};

TEST(CompileScalarControl, StaticValuesHaveNoCurve) {
    EXPECT_EQ(*compile_scalar_control(Static<double>{0.5}, "n", "c", kUnit, k30), (ScalarControl{0.5, std::nullopt}));
    EXPECT_FALSE(compile_scalar_control(Static<double>{std::nan("")}, "n", "c", kUnit, k30).has_value());
}

TEST(CompileScalarControl, LinearAndHoldKeyframesOnFramesPassThrough) {
    const auto linear = compile_scalar_control(Animated<double>{{key(0, 1, 0), key(1, 1, 1)}}, "n", "c", kUnit, k30);
    ASSERT_TRUE(linear.has_value());
    EXPECT_EQ(linear->value, 0.0);
    EXPECT_EQ(linear->curve->points, (Points{{0, 0.0, 1}, {30, 1.0, 1}}));

    const auto hold = compile_scalar_control(
        Animated<double>{{key(1, 2, 0.25, types::easing::Hold{}), key(2, 1, 1)}}, "n", "c", kUnit, k30);
    ASSERT_TRUE(hold.has_value());
    EXPECT_EQ(hold->value, 0.25);
    EXPECT_EQ(hold->curve->points, (Points{{15, 0.25, 0}, {60, 1.0, 1}}));

    // Equal values within 1e-12 relative: static.
    const auto flat = compile_scalar_control(Animated<double>{{key(0, 1, 0.5), key(1, 1, 0.5 + 1e-13)}}, "n", "c",
                                             kUnit, k30);
    EXPECT_EQ(*flat, (ScalarControl{0.5, std::nullopt}));
}

TEST(CompileScalarControl, OffFrameKeyframesAreSampledPerFrameAndThinned) {
    // 1/60 s is half a frame at 30 fps: sampled, then the straight ramp thins.
    const auto r = compile_scalar_control(Animated<double>{{key(1, 60, 0), key(61, 60, 1)}}, "n", "c", kUnit, k30);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->curve.has_value());
    const auto& p = r->curve->points;
    EXPECT_EQ(p.front().frame, 0u);
    EXPECT_EQ(p.back().frame, 90u);
    EXPECT_LE(p.size(), 5u);
    for (const auto& point : p) EXPECT_EQ(point.interpolation, 1);
    // The thinned curve still passes through every sampled value.
    for (std::uint32_t f = 1; f <= 31; ++f) {
        const double expected = effects::sample_animatable_f64(Animated<double>{{key(1, 60, 0), key(61, 60, 1)}}, f / 30.0);
        auto it = std::upper_bound(p.begin(), p.end(), f, [](std::uint32_t v, const AutomationPoint& a) { return v < a.frame; });
        const auto& b = *it;
        const auto& a = *(it - 1);
        const double interp = a.value + (b.value - a.value) * (double(f) - a.frame) / (double(b.frame) - a.frame);
        EXPECT_NEAR(interp, expected, 1e-9) << f;
    }
}

TEST(CompileScalarControl, SingleKeyframesAreStatic) {
    const auto eased = compile_scalar_control(Animated<double>{{key(2, 1, 0.3, types::easing::EaseIn{})}}, "n", "c",
                                              kUnit, k30);
    EXPECT_EQ(*eased, (ScalarControl{0.3, std::nullopt}));
    const auto linear = compile_scalar_control(Animated<double>{{key(2, 1, 0.3)}}, "n", "c", kUnit, k30);
    EXPECT_EQ(*linear, (ScalarControl{0.3, std::nullopt}));
}

TEST(CompileScalarControl, OvershootingEasingLeavesTheRange) {
    const EasingType overshoot = types::easing::BezierCurve{0.3, 1.6, 0.6, 1.4};
    const auto r = compile_scalar_control(Animated<double>{{key(0, 1, 0, overshoot), key(1, 1, 1)}}, "Opacity",
                                          "clip 7", kUnit, k30);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "MLT migration does not yet support Opacity (clip 7)");
    const auto smooth = compile_scalar_control(
        Animated<double>{{key(0, 1, 0, types::easing::EaseInOut{}), key(1, 1, 1)}}, "Opacity", "c", kUnit, k30);
    EXPECT_TRUE(smooth.has_value());
}

TEST(CompileScalarControl, KeyframesPastTheClockAreClampedForSampling) {
    // Frame 120 is past the 90-frame clock: the native path refuses it.
    const auto r = compile_scalar_control(Animated<double>{{key(0, 1, 0), key(4, 1, 1)}}, "n", "c", kUnit, k30);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->curve.has_value());
    EXPECT_EQ(r->curve->points.back().frame, 90u);
    EXPECT_NEAR(r->curve->points.back().value, 0.75, 1e-12);
}

TEST(CompileScalarControl, MonotoneEasedCurvesStayMonotoneAndExactAtKnots) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    const EasingType easings[] = {types::easing::Linear{}, types::easing::EaseIn{}, types::easing::EaseOut{},
                                  types::easing::EaseInOut{}};
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<Keyframe<double>> keys;
        double v = 0;
        for (int i = 0; i < 5; ++i) {
            v = std::min(1.0, v + unit(rng) * 0.25);
            keys.push_back(key(i * 15, 30, v, easings[(trial + i) % 4]));  // every half second
        }
        const auto r = compile_scalar_control(Animated<double>{keys}, "n", "c", kUnit, {30, 1, 90});
        ASSERT_TRUE(r.has_value());
        if (!r->curve) continue;
        const auto& p = r->curve->points;
        for (std::size_t i = 1; i < p.size(); ++i) {
            EXPECT_LE(p[i - 1].value, p[i].value + 1e-15);
            EXPECT_GE(p[i].value, 0.0);
            EXPECT_LE(p[i].value, 1.0);
        }
        for (const auto& k : keys) {
            const std::uint32_t f = static_cast<std::uint32_t>(k.time.num * 30 / k.time.den);
            for (const auto& point : p) {
                if (point.frame == f) EXPECT_DOUBLE_EQ(point.value, k.value);
            }
        }
    }
}

TEST(CompileMappedScalarControl, MapsSamplesAndChecksBothRanges) {
    auto div100 = [](double v) { return v / 100.0; };
    const auto r = compile_mapped_scalar_control(Static<double>{150}, "Creative Saturation", "c", {0, 200}, {0, 2},
                                                 div100, k30);
    EXPECT_EQ(*r, (ScalarControl{1.5, std::nullopt}));
    const auto bad = compile_mapped_scalar_control(Static<double>{250}, "Creative Saturation", "c", {0, 200}, {0, 2},
                                                   div100, k30);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(),
              "Creative Saturation is invalid (c): static value 250 is outside allowed range 0..=200");
    const auto mapped_out = compile_mapped_scalar_control(Static<double>{150}, "n", "c", {0, 200}, {0, 1}, div100, k30);
    ASSERT_FALSE(mapped_out.has_value());
    EXPECT_TRUE(mapped_out.error().is<compile_error_kind::Unsupported>());

    const auto animated = compile_mapped_scalar_control(Animated<double>{{key(1, 1, 0), key(2, 1, 200)}}, "n", "c",
                                                        {0, 200}, {0, 2}, div100, k30);
    ASSERT_TRUE(animated.has_value());
    EXPECT_EQ(animated->curve->points, (Points{{0, 0.0, 1}, {30, 0.0, 1}, {60, 2.0, 1}, {90, 2.0, 1}}));
}

TEST(MapAnimatableScalar, AppliesToEveryValueAndDefaultsWhenAbsent) {
    const AnimatableValue<double> v = Animated<double>{{key(0, 1, 3), key(1, 1, 6, types::easing::Hold{})}};
    const auto mapped = map_animatable_scalar(v, [](double x) { return x / 3; });
    const auto& keys = std::get<Animated<double>>(mapped).keyframes;
    EXPECT_EQ(keys[0].value, 1.0);
    EXPECT_EQ(keys[1].value, 2.0);
    EXPECT_EQ(keys[1].easing, EasingType(types::easing::Hold{}));
    EXPECT_EQ(keys[1].time, (types::Time{1, 1}));
    EXPECT_EQ(std::get<Static<double>>(map_animatable_scalar(std::nullopt, 4.0)).value, 4.0);
    EXPECT_EQ(std::get<Static<double>>(map_color_scalar_with_empty_default(std::nullopt)).value, 0.0);
    EXPECT_EQ(map_color_scalar_with_empty_default(v), v);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
