// Effects and grades at a time: which names are resolved for which kind,
// the block-count clamp, the grade's defaults for empty key lists and the
// masks frozen on the tick grid.

#include "effects/resolve_at.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "support/non_finite.hpp"

namespace tavik::effects {
namespace {

using test::kInf;
using test::kNaN;

namespace kind = types::effect_kind;
using types::AnimatableValue;
using types::Animated;
using types::Static;
using types::Time;

AnimatableValue<double> ramp(double from, double to) {
    return Animated<double>{{{Time{0, 1}, from, {}}, {Time{2, 1}, to, {}}}};
}

types::VideoEffect effect(types::VideoEffectParams params, types::AnimationMap animations) {
    return {utils::Uuid{}, true, std::move(params), std::nullopt, std::move(animations)};
}

TEST(ResolveEffectParams, KindsAndNames) {
    const auto blur = effect(kind::GaussianBlur{10}, {{"radius", ramp(0, 20)}});
    EXPECT_EQ(std::get<kind::GaussianBlur>(resolve_effect_params(blur, 1)).radius, 10);
    EXPECT_EQ(std::get<kind::GaussianBlur>(resolve_effect_params(blur, -1)).radius, 0);
    EXPECT_EQ(std::get<kind::GaussianBlur>(resolve_effect_params(blur, 5)).radius, 20);
    // A name of another kind's field is ignored; a static entry wins over the
    // record's number; an empty key list gives 0.
    EXPECT_EQ(resolve_effect_params(effect(kind::GaussianBlur{10}, {{"amount", ramp(0, 20)}}), 1),
              types::VideoEffectParams{kind::GaussianBlur{10}});
    EXPECT_EQ(std::get<kind::Sharpen>(
                  resolve_effect_params(effect(kind::Sharpen{50}, {{"amount", Static<double>{7}}}), 1))
                  .amount,
              7);
    EXPECT_EQ(
        std::get<kind::CameraBlur>(
            resolve_effect_params(effect(kind::CameraBlur{50}, {{"blur_percentage", Animated<double>{}}}), 1))
            .blur_percentage,
        0);

    const auto wave = std::get<kind::Wave>(resolve_effect_params(
        effect(
            kind::Wave{1, 2},
            {{"amplitude", ramp(0, 4)}, {"frequency", Static<double>{9}}, {"Amplitude", Static<double>{5}}}),
        1));
    EXPECT_EQ(wave.amplitude, 2);
    EXPECT_EQ(wave.frequency, 9);

    kind::Level level;
    level.red_gamma = 3;
    const auto levels =
        std::get<kind::Level>(resolve_effect_params(effect(level, {{"gamma", Static<double>{2}},
                                                                   {"output_white", ramp(0, 200)},
                                                                   {"red_gamma", Static<double>{8}}}),
                                                    1));
    EXPECT_EQ(levels.gamma, 2);
    EXPECT_EQ(levels.output_white, 100);
    EXPECT_EQ(levels.input_white, 255);
    EXPECT_EQ(levels.red_gamma, 3);  // channel values are never resolved

    // Kinds without resolved names keep everything.
    const types::VideoEffectParams glow = kind::Glow{1, 2, 3};
    EXPECT_EQ(resolve_effect_params(
                  effect(glow, {{"amount", Static<double>{9}}, {"radius", Static<double>{9}}}), 0),
              glow);
}

TEST(ResolveEffectParams, MosaicCountsRoundAndClamp) {
    struct Case {
        double sampled;
        std::uint32_t stored;
    };
    for (const Case c : {Case{0.4, 1},
                         {2.5, 3},
                         {-2.5, 1},
                         {5000, 1920},
                         {1920.4, 1920},
                         {1919.5, 1920},
                         {kNaN, 1},
                         {kInf, 1920},
                         {-kInf, 1},
                         {1e300, 1920}}) {
        const auto out = std::get<kind::Mosaic>(resolve_effect_params(
            effect(kind::Mosaic{30, 30, false}, {{"horizontal_blocks", Static<double>{c.sampled}}}), 0));
        EXPECT_EQ(out.horizontal_blocks, c.stored) << c.sampled;
        EXPECT_EQ(out.vertical_blocks, 30u);
        EXPECT_FALSE(out.sharp_colors);
    }
}

TEST(ResolveColorOps, DefaultsForEmptyKeyListsAndUntouchedParts) {
    types::ColorOps grade;
    grade.saturation = Animated<double>{};
    grade.brightness = Animated<double>{};
    grade.contrast = ramp(0, 10);
    grade.exposure = Static<double>{0.5};
    grade.lift = types::ColorWheelValue{};
    grade.input_lut = "look.cube";
    grade.vignette = types::Vignette{Animated<double>{}, Animated<double>{}, std::nullopt, ramp(0, 2)};
    types::Creative creative;
    creative.look = "film";
    creative.intensity = Animated<double>{};
    creative.vibrance = Animated<double>{};
    creative.highlight_tint = types::LumetriTint{Animated<double>{}, ramp(10, 30)};
    grade.creative = creative;

    const types::ColorOps out = resolve_color_ops_at(grade, 1);
    EXPECT_EQ(out.saturation, AnimatableValue<double>{Static<double>{100}});
    EXPECT_EQ(out.brightness, AnimatableValue<double>{Static<double>{0}});
    EXPECT_EQ(out.contrast, AnimatableValue<double>{Static<double>{5}});
    EXPECT_EQ(out.exposure, AnimatableValue<double>{Static<double>{0.5}});
    EXPECT_FALSE(out.tint);
    EXPECT_EQ(out.lift, grade.lift);
    EXPECT_EQ(out.input_lut, grade.input_lut);
    EXPECT_EQ(out.vignette->amount, AnimatableValue<double>{Static<double>{0}});
    EXPECT_EQ(out.vignette->midpoint, AnimatableValue<double>{Static<double>{50}});
    EXPECT_FALSE(out.vignette->roundness);
    EXPECT_EQ(out.vignette->feather, AnimatableValue<double>{Static<double>{1}});
    EXPECT_EQ(out.creative->look, "film");
    EXPECT_EQ(out.creative->intensity, AnimatableValue<double>{Static<double>{100}});
    EXPECT_EQ(out.creative->vibrance, AnimatableValue<double>{Static<double>{0}});
    EXPECT_FALSE(out.creative->shadow_tint);
    EXPECT_EQ(out.creative->highlight_tint->hue, AnimatableValue<double>{Static<double>{0}});
    EXPECT_EQ(out.creative->highlight_tint->saturation, AnimatableValue<double>{Static<double>{20}});
    // The input is only read.
    EXPECT_EQ(grade.saturation, AnimatableValue<double>{Animated<double>{}});
}

TEST(ResolveColorOps, MaskTimesOnTheTickGrid) {
    struct Case {
        double seconds;
        Time expected;
    };
    for (const Case c : {Case{1.5, {3, 2}},
                         {0, {0, 1}},
                         {1.0 / 3, {1, 3}},
                         {-0.5, {-1, 2}},
                         {kNaN, {0, 1}},
                         {1 / 600600.0, {1, 300300}}}) {
        const Time t = mask_time(c.seconds);
        EXPECT_EQ(t.num, c.expected.num) << c.seconds;
        EXPECT_EQ(t.den, c.expected.den) << c.seconds;
    }
    // Beyond the 64-bit tick range the numerator saturates instead of wrapping.
    EXPECT_GT(mask_time(1e300).num, 0);
    EXPECT_LT(mask_time(-kInf).num, 0);
}

TEST(ResolveColorOps, FreeFormMasksAreFrozenAtTheTime) {
    const types::BezierPoint a{0, 0, 0, 0, 0, 0};
    const types::BezierPoint b{10, 20, 0, 0, 0, 0};
    types::Mask mask;
    mask.shape = types::mask_shape::FreeForm{{a}, true};
    mask.path_keyframes =
        types::KeyframeTrack<types::BezierPath>{{{Time{0, 1}, {a}, {}}, {Time{2, 1}, {b}, {}}}};
    types::Mask ellipse;
    ellipse.shape = types::mask_shape::Ellipse{0.5, 0.5, 0.2, 0.1};
    types::ColorOps grade;
    grade.masks = {mask, ellipse};

    const types::ColorOps out = resolve_color_ops_at(grade, 1);
    ASSERT_EQ(out.masks.size(), 2u);
    EXPECT_EQ(out.masks[0], mask.materialize_at(Time{1, 1}));
    EXPECT_FALSE(out.masks[0].path_keyframes);
    const auto& points = std::get<types::mask_shape::FreeForm>(out.masks[0].shape).points;
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].x, 5);
    EXPECT_EQ(points[0].y, 10);
    EXPECT_EQ(out.masks[1], ellipse);
}

}  // namespace
}  // namespace tavik::effects
