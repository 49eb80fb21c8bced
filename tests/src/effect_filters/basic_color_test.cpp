// The basic colour and tone stages: slider units to engine units, and when
// a set but neutral grade still gives a filter.

#include "effect_filters/basic_color.hpp"

#include <gtest/gtest.h>

namespace tavik::mlt_engine::compiler {
namespace {

namespace vf = mlt::timeline::video_filter;

constexpr ScalarTiming kTiming{30, 1, 90};

types::AnimatableValue<double> fixed(double v) { return types::Static<double>{v}; }

std::optional<vf::BasicColor> basic(const types::ColorOps& grade) {
    auto out = compile_basic_color_filter(grade, "clip", kTiming);
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    if (!out || !*out) return std::nullopt;
    EXPECT_TRUE((*out)->is<vf::BasicColor>());
    return *(*out)->as<vf::BasicColor>();
}

TEST(CompileBasicColorFilter, SlidersBecomeEngineUnits) {
    types::ColorOps grade;
    grade.brightness = fixed(20);
    grade.contrast = fixed(-50);
    grade.saturation = fixed(150);
    grade.temperature = fixed(-30);
    grade.tint = fixed(10);
    grade.exposure = fixed(1.5);
    const auto f = basic(grade);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, (vf::BasicColor{0.2, {}, 0.5, {}, 1.5, {}, -0.3, {}, 0.1, {}, 1.5, {}}));
}

TEST(CompileBasicColorFilter, NeutralGrades) {
    EXPECT_FALSE(basic(types::ColorOps{})) << "no slider set";

    types::ColorOps contrast_zero;
    contrast_zero.contrast = fixed(0);
    EXPECT_EQ(basic(contrast_zero), vf::BasicColor{}) << "contrast 0 is the exact neutral filter";

    types::ColorOps tiny;
    tiny.brightness = fixed(0.0000000000001);
    EXPECT_EQ(basic(tiny), vf::BasicColor{}) << "near 0 is neutral, and the filter is exactly neutral";

    types::ColorOps keyed_zero;
    keyed_zero.exposure = types::Animated<double>{{{types::Time{0, 1}, 0.0, types::easing::EaseInOut{}},
                                                   {types::Time{3, 2}, 0.0}}};
    EXPECT_EQ(basic(keyed_zero), vf::BasicColor{}) << "0 at every keyframe is static";

    types::ColorOps masked = contrast_zero;
    masked.masks.push_back(types::Mask{});
    EXPECT_FALSE(basic(masked)) << "under masks a neutral filter is left out";
}

TEST(CompileBasicColorFilter, AnimatedSlidersCarryMappedCurves) {
    types::ColorOps grade;
    grade.brightness = types::Animated<double>{{{types::Time{0, 1}, 0.0}, {types::Time{1, 1}, 50.0}}};
    const auto f = basic(grade);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->brightness.value, 0);
    ASSERT_TRUE(f->brightness.curve);
    const auto& points = f->brightness.curve->points;
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].frame, 30u);
    EXPECT_DOUBLE_EQ(points[1].value, 0.5);
}

TEST(CompileBasicColorFilter, RangesAreCheckedInEngineUnits) {
    types::ColorOps grade;
    grade.saturation = fixed(250);
    auto out = compile_basic_color_filter(grade, "clip", kTiming);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(),
              "Basic Color saturation is invalid (clip): static value 2.5 is outside allowed range 0..=2");
}

TEST(CompileToneFilter, UnchangedValuesOrNothing) {
    types::ColorOps grade;
    EXPECT_FALSE(*compile_tone_filter(grade, "clip", kTiming));
    grade.shadows = fixed(0);
    EXPECT_FALSE(*compile_tone_filter(grade, "clip", kTiming));
    grade.whites = fixed(-40);
    auto out = compile_tone_filter(grade, "clip", kTiming);
    ASSERT_TRUE(out && *out);
    EXPECT_EQ(*(*out)->as<vf::Tone>(), (vf::Tone{0, {}, 0, {}, -40, {}, 0, {}}));

    grade.whites = fixed(150);
    auto bad = compile_tone_filter(grade, "clip", kTiming);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "Tone whites is invalid (clip): static value 150 is outside allowed range -100..=100");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
