// Grade, transform, audio, video-effect, mask and stroke records written as
// the timeline language's.

#include "bridge/to_ast_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bridge/sequence_rate.hpp"

namespace tavik::bridge {
namespace {

namespace ast = taviklang::ast;
using types::Static;

types::AnimatableValue<double> fixed(double v) { return Static<double>{v}; }

TEST(ColorOpsToAst, OnlyWhatTheGradeHolds) {
    types::ColorOps grade;
    grade.exposure = fixed(0.5);
    EXPECT_EQ(color_ops_to_ast(grade), (ast::ColorOps{.exposure = ast::AnimatableValue<double>::fixed(0.5)}));

    // A static 0 is written: no default is elided inside a grade.
    types::ColorOps zero;
    zero.brightness = fixed(0);
    EXPECT_TRUE(color_ops_to_ast(zero).brightness);

    types::ColorOps whites;
    whites.whites = fixed(12);
    const auto tree = color_ops_to_ast(whites);
    ASSERT_TRUE(tree.tone);
    EXPECT_EQ(*tree.tone, (ast::ToneOps{.whites = ast::AnimatableValue<double>::fixed(12)}));

    // The four wheels stay in the sidecar; the three colour wheels are plain numbers.
    types::ColorOps wheels;
    wheels.lift = types::ColorWheelValue{10, 20, 30};
    wheels.gamma = types::ColorWheelValue{1, 2, 3};
    wheels.gain = types::ColorWheelValue{1, 2, 3};
    wheels.offset = types::ColorWheelValue{1, 2, 3};
    wheels.midtone_color = types::ColorWheelValue{120, 40, -5};
    EXPECT_EQ(color_ops_to_ast(wheels), (ast::ColorOps{.midtones = ast::ColorWheelOps{120, 40, -5}}));
}

TEST(ColorOpsToAst, HslSelectionRangesAndAdjustments) {
    types::ColorOps grade;
    types::HslSecondary hsl;
    hsl.hue = {350, 40, 7};
    hsl.saturation_range = {10, 40, 7};
    hsl.luminance = {50, std::numeric_limits<double>::quiet_NaN(), 0};
    hsl.saturation = 20;
    hsl.lightness = -50;
    hsl.hue_shift = 15;
    hsl.denoise = 3;
    grade.hsl_secondary = hsl;
    const auto tree = color_ops_to_ast(grade).hsl_select;
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->hue_range, (ast::ValueRange{330, 360}));
    EXPECT_EQ(tree->saturation_range, (ast::ValueRange{0, 30}));
    // Not a number clamps to the lower bound.
    EXPECT_EQ(tree->lightness_range, (ast::ValueRange{0, 0}));
    ASSERT_TRUE(tree->adjust);
    EXPECT_EQ(tree->adjust->hue, 15);
    EXPECT_DOUBLE_EQ(*tree->adjust->saturation, 1.2);
    EXPECT_DOUBLE_EQ(*tree->adjust->lightness, -0.5);
}

TEST(CanonicalRgbCurvePoints, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        types::Curve in;
        std::vector<ast::CurvePoint> out;
    };
    const Case cases[] = {
        {"same bucket keeps the last", {{{0.5, 0.2}, {0.501, 0.3}}}, {{0.501, 0.3}}},
        {"clamped into the unit square", {{{1.4, -0.2}}}, {{1, 0}}},
        {"non-finite dropped", {{{nan, 0.5}, {0.2, inf}, {0.3, 0.3}}}, {{0.3, 0.3}}},
        {"sorted by x", {{{1, 1}, {0, 0}, {0.5, 0.7}}}, {{0, 0}, {0.5, 0.7}, {1, 1}}},
        {"stable among equal x: the later one wins", {{{0.2, 0.1}, {0.2, 0.9}}}, {{0.2, 0.9}}},
        {"clamped points share the end buckets", {{{-3, 0.4}, {0, 0.1}, {2, 0.5}, {1, 0.6}}}, {{0, 0.1}, {1, 0.6}}},
        {"neighbouring buckets stay apart", {{{0.0, 0}, {1.0 / 255, 1}}}, {{0.0, 0}, {1.0 / 255, 1}}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canonical_rgb_curve_points(c.in), c.out) << c.name;
    }
}

TEST(ColorOpsToAst, CurvesCanonicalAndFlatHueCurvesLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<ast::CurvePoint> canonical = canonical_rgb_curve_points(
        types::Curve{{{0.5, 0.4}, {0, 0}, {0.501, 0.6}, {1, 1}, {1.7, 0.3}, {0.2, nan}}});
    // (1, 1) and the clamped (1, 0.3) share a bucket; the later one wins.
    EXPECT_EQ(canonical, (std::vector<ast::CurvePoint>{{0, 0}, {0.501, 0.6}, {1, 0.3}}));
    EXPECT_TRUE(canonical_rgb_curve_points(types::Curve{{{nan, 0}}}).empty());

    types::ColorOps grade;
    types::HueSatCurves hue_sat = types::HueSatCurves::neutral();
    hue_sat.hue_vs_sat.points = {{0, 0.5}, {0.5, 0.6}, {1, 0.5}};
    grade.hue_sat_curves = hue_sat;
    const auto curves = color_ops_to_ast(grade).curves;
    ASSERT_TRUE(curves);
    EXPECT_FALSE(curves->master || curves->red || curves->hue_vs_hue || curves->lum_vs_sat || curves->sat_vs_lum);
    EXPECT_EQ(curves->hue_vs_sat, (ast::Curve{{0, 0.5}, {0.5, 0.6}, {1, 0.5}}));

    // An RGB curve is written even when it ends up empty.
    types::ColorOps rgb;
    rgb.rgb_curves = types::RgbCurves{};
    const auto rgb_tree = color_ops_to_ast(rgb).curves;
    ASSERT_TRUE(rgb_tree && rgb_tree->master && rgb_tree->blue);
    EXPECT_TRUE(rgb_tree->master->empty());
    EXPECT_FALSE(rgb_tree->hue_vs_sat);
}

TEST(SpatialOpsToAst, OneToOneWithKeyTimesAtTheSequenceRate) {
    types::SpatialOps spatial;
    spatial.rotation = types::Animated<double>{{{types::Time{1, 1}, 90, types::easing::EaseIn{}}}};
    spatial.crop = Static<types::CropRect>{{types::DimensionValue::px(1), types::DimensionValue::px(2),
                                            types::DimensionValue::percent(50), types::DimensionValue::percent(60)}};
    const auto tree = with_sequence_fps(30.0, [&] { return spatial_ops_to_ast(spatial); });
    ASSERT_TRUE(tree.rotation && tree.crop);
    EXPECT_FALSE(tree.position || tree.scale || tree.anchor || tree.flip);
    EXPECT_EQ(ast::to_text(tree.rotation->track()->keyframes[0].time), "30f@30");
    EXPECT_EQ(tree.crop->static_value()->width, ast::DimensionValue::percent(50));
}

types::AudioEffect audio_effect(types::AudioEffectKind kind, std::array<double, 4> values, bool enabled = true) {
    types::AudioEffect effect;
    effect.enabled = enabled;
    effect.params.kind = kind;
    effect.params.values = values;
    return effect;
}

TEST(AudioEffectsToAudioOps, VolumeSlotsAndChain) {
    using K = types::AudioEffectKind;
    EXPECT_FALSE(audio_effects_to_audio_ops(fixed(1), {}).volume);
    EXPECT_TRUE(audio_effects_to_audio_ops(fixed(1.0000001), {}).volume);
    // Keyframes are written even when they hold 1.
    EXPECT_TRUE(audio_effects_to_audio_ops(types::Animated<double>{{{types::Time{0, 1}, 1, {}}}}, {}).volume);

    const auto ops = audio_effects_to_audio_ops(
        fixed(1), {audio_effect(K::Compressor, {-20, 4, 0.005, 0.05}), audio_effect(K::Eq3Band, {1, 2, 3, 0}, false),
                   audio_effect(K::Compressor, {-10, 2, 0.01, 0.1}), audio_effect(K::DeEsser, {6000, 2, 6, -20})});
    EXPECT_EQ(ops.compressor, (ast::CompressorOps{-10, 2, 0.01, 0.1}));
    EXPECT_FALSE(ops.eq);
    EXPECT_EQ(ops.de_esser, (ast::DeEsserOps{6000, 2, 6, -20}));
    ASSERT_EQ(ops.effects_chain.size(), 3u);
    EXPECT_EQ(ops.effects_chain[0], (ast::AudioEffect{ast::CompressorOps{-20, 4, 0.005, 0.05}}));
    EXPECT_EQ(ops.effects_chain[1], (ast::AudioEffect{ast::CompressorOps{-10, 2, 0.01, 0.1}}));
    EXPECT_FALSE(ops.mute || ops.pan || ops.fade_in || ops.loudness);
}

TEST(AudioEffectsToAudioOps, EveryKindFillsItsOwnSlot) {
    using K = types::AudioEffectKind;
    const auto ops = audio_effects_to_audio_ops(
        fixed(0.5), {audio_effect(K::Eq3Band, {1, 2, 3, 0}), audio_effect(K::Limiter, {-1, 50, 0, 0}),
                     audio_effect(K::Reverb, {0.8, 0.9, 60, 0.4}), audio_effect(K::DeNoise, {0.5, 0, 0, 0}),
                     audio_effect(K::Gate, {-40, -60, 10, 200}), audio_effect(K::ParametricEq, {1000, 1.5, -3, 0})});
    EXPECT_EQ(ops.volume, ast::AnimatableValue<double>::fixed(0.5));
    EXPECT_EQ(ops.eq, (ast::EqOps{1, 2, 3}));
    EXPECT_EQ(ops.limiter, (ast::LimiterOps{-1, 50}));
    EXPECT_EQ(ops.reverb, (ast::ReverbOps{0.8, 0.9, 60, 0.4}));
    EXPECT_EQ(ops.denoise, (ast::AudioDenoiseOps{0.5}));
    EXPECT_EQ(ops.gate, (ast::GateOps{-40, -60, 10, 200}));
    EXPECT_EQ(ops.parametric_eq, (ast::ParametricEqOps{1000, 1.5, -3}));
    EXPECT_EQ(ops.effects_chain.size(), 6u);
}

TEST(VideoEffectsToAst, EnabledEffectsWithAFormInOrder) {
    types::VideoEffect blur;
    blur.params = types::effect_kind::GaussianBlur{};
    types::VideoEffect off = blur;
    off.enabled = false;
    types::VideoEffect sharpen;
    sharpen.params = types::effect_kind::Sharpen{};
    const auto effects = video_effects_to_ast({sharpen, off, blur});
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(ast::kind_name(effects[0]), "Sharpen");
    EXPECT_EQ(ast::kind_name(effects[1]), "Blur");
}

TEST(MaskToAst, BoxInPercentAndDefaultsLeftOut) {
    types::Mask ellipse;
    ellipse.shape = types::mask_shape::Ellipse{0.35, 0.4, 0.25, 0.2};
    ellipse.params.opacity = 1;
    const ast::MaskNode node = mask_to_ast(ellipse);
    EXPECT_TRUE(std::holds_alternative<ast::MaskShape::Ellipse>(node.shape.value));
    EXPECT_DOUBLE_EQ(node.x->static_value()->value, 10);
    EXPECT_DOUBLE_EQ(node.y->static_value()->value, 20);
    EXPECT_DOUBLE_EQ(node.width->static_value()->value, 50);
    EXPECT_DOUBLE_EQ(node.height->static_value()->value, 40);
    EXPECT_EQ(node.x->static_value()->unit, ast::DimensionValue::Unit::Percent);
    EXPECT_FALSE(node.feather || node.expansion || node.opacity || node.invert || node.mode || node.path_keyframes);

    types::Mask path;
    path.shape = types::mask_shape::FreeForm{{{0.1, 0.2, 0, 0, 0.3, 0.4}, {0.5, 0.5, 0, 0, 0, 0}}, true};
    path.params = {2, -1, 0.5, true, types::MaskBlendMode::Intersect};
    path.path_keyframes = types::KeyframeTrack<types::BezierPath>{{{types::Time{2, 1}, {{1, 1, 0, 0, 0, 0}}, {}}}};
    const ast::MaskNode tree = with_sequence_fps(25.0, [&] { return mask_to_ast(path); });
    const auto& points = std::get<ast::MaskShape::Path>(tree.shape.value);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_FALSE(points[0].handle_in);
    ASSERT_TRUE(points[0].handle_out);
    EXPECT_DOUBLE_EQ(points[0].handle_out->y.value, 40);
    EXPECT_FALSE(tree.x);
    EXPECT_EQ(tree.feather, ast::AnimatableValue<double>::fixed(2));
    EXPECT_EQ(tree.expansion, ast::AnimatableValue<double>::fixed(-1));
    EXPECT_EQ(tree.opacity, ast::AnimatableValue<double>::fixed(0.5));
    EXPECT_EQ(tree.invert, true);
    EXPECT_EQ(tree.mode, ast::MaskMode::Intersect);
    ASSERT_TRUE(tree.path_keyframes);
    EXPECT_EQ(ast::to_text(tree.path_keyframes->keyframes[0].time), "50f@25");
}

TEST(TextStrokeToAst, CentredStrokeWritesNoPosition) {
    using P = types::clip::StrokePosition;
    EXPECT_EQ(text_stroke_to_ast({"#000", 2, P::Center}), (ast::TextStroke{"#000", 2.0, std::nullopt}));
    EXPECT_EQ(text_stroke_to_ast({"#fff", 1, P::Outer}), (ast::TextStroke{"#fff", 1.0, ast::StrokePosition::Outer}));
    EXPECT_EQ(text_stroke_to_ast({"#fff", 1, P::Inner}).position, ast::StrokePosition::Inner);
}

}  // namespace
}  // namespace tavik::bridge
