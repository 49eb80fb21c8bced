// Grades, transforms, masks and effects read from timeline-language text.

#include "bridge/from_ast_effects.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "from_ast_fixture.hpp"

namespace tavik::bridge {
namespace {

using testing::clip_node;
namespace kind = types::effect_kind;

types::ColorOps grade(std::string_view body) {
    const ast::ClipNode node = clip_node("{ color { " + std::string(body) + " } }");
    EXPECT_TRUE(node.color.has_value());
    auto out = color_ops_from_ast(node.color.value_or(ast::ColorOps{}));
    EXPECT_TRUE(out.has_value());
    return out.value_or(types::ColorOps{});
}

double static_of(const std::optional<types::AnimatableValue<double>>& v) {
    EXPECT_TRUE(v && std::holds_alternative<types::Static<double>>(*v));
    return v ? std::get<types::Static<double>>(*v).value : std::nan("");
}

TEST(ColorOpsFromAst, OnlyBrightnessLeavesEverythingElseUnset) {
    const types::ColorOps ops = grade("brightness: 10");
    types::ColorOps expected;
    expected.brightness = types::Static<double>{10};
    EXPECT_EQ(ops, expected);
}

TEST(ColorOpsFromAst, FieldByField) {
    const types::ColorOps ops = grade(R"(
        contrast { keyframes { [0s] 0 [2s ease-in] 0.5 [3s hold] 1 } }
        tone { shadows: -1 }
        shadows { brightness: -0.2 }
        midtones { hue: 30 saturation: 0.5 }
        vignette { amount: 0.5 }
        creative { look: "Film A" vibrance: 0.3 shadow_tint { hue: 200 } }
        lut: @"my grade.cube"
        color_space: sRGB
        lift { }
        gamma { })");
    const auto& contrast = std::get<types::Animated<double>>(*ops.contrast).keyframes;
    ASSERT_EQ(contrast.size(), 3u);
    EXPECT_EQ(contrast[1].time, (types::Time{2, 1}));
    EXPECT_EQ(contrast[1].value, 0.5);
    EXPECT_TRUE(std::holds_alternative<types::easing::EaseIn>(contrast[1].easing));
    EXPECT_TRUE(std::holds_alternative<types::easing::Hold>(contrast[2].easing));
    EXPECT_EQ(static_of(ops.shadows), -1);
    EXPECT_FALSE(ops.highlights || ops.whites || ops.blacks);
    EXPECT_EQ(ops.shadow_color, (types::ColorWheelValue{0, 0, -0.2}));
    EXPECT_EQ(ops.midtone_color, (types::ColorWheelValue{30, 0.5, 0}));
    EXPECT_FALSE(ops.highlight_color);
    ASSERT_TRUE(ops.vignette);
    EXPECT_EQ(static_of(ops.vignette->amount), 0.5);
    EXPECT_FALSE(ops.vignette->feather);
    ASSERT_TRUE(ops.creative);
    EXPECT_EQ(ops.creative->look, "Film A");
    EXPECT_EQ(static_of(ops.creative->vibrance), 0.3);
    ASSERT_TRUE(ops.creative->shadow_tint);
    EXPECT_EQ(static_of(ops.creative->shadow_tint->hue), 200);
    EXPECT_FALSE(ops.creative->highlight_tint);
    EXPECT_EQ(ops.input_lut, "my grade.cube");
    // Empty lift and gamma wheels are neutral: their defaults cancel out.
    EXPECT_EQ(ops.lift, (types::ColorWheelValue{0, 0, 0}));
    EXPECT_EQ(ops.gamma, (types::ColorWheelValue{0, 0, 0}));
    EXPECT_FALSE(ops.gain || ops.offset || ops.rgb_curves || ops.hsl_secondary);
}

TEST(ColorOpsFromAst, CurvesWithOnlyHueVsSat) {
    const types::ColorOps ops = grade("curves { hue_vs_sat: [[0, 0.2], [0.5, 0.9]] }");
    const types::Curve identity{{{0, 0}, {1, 1}}};
    ASSERT_TRUE(ops.rgb_curves);
    EXPECT_EQ(*ops.rgb_curves, (types::RgbCurves{identity, identity, identity, identity}));
    ASSERT_TRUE(ops.hue_sat_curves);
    types::HueSatCurves expected = types::HueSatCurves::neutral();
    expected.hue_vs_sat = types::Curve{{{0, 0.2}, {0.5, 0.9}}};
    EXPECT_EQ(*ops.hue_sat_curves, expected);
    EXPECT_EQ(expected.hue_vs_hue, (types::Curve{{{0, 0.5}, {1, 0.5}}}));
}

TEST(ColorOpsFromAst, RgbCurvesWithoutHueSatCurves) {
    const types::ColorOps ops = grade("curves { red: [[0.5, 0.2], [0.501, 0.3]] }");
    ASSERT_TRUE(ops.rgb_curves);
    EXPECT_EQ(ops.rgb_curves->red, (types::Curve{{{0.501, 0.3}}}));
    EXPECT_FALSE(ops.hue_sat_curves);
}

TEST(ColorOpsFromAst, HslSelection) {
    const types::ColorOps only_hue = grade("hsl_select { hue_range: [40, 80] }");
    ASSERT_TRUE(only_hue.hsl_secondary);
    const types::HslSecondary& h = *only_hue.hsl_secondary;
    EXPECT_EQ(h.hue, (types::HslRange{60, 40, 0}));
    EXPECT_EQ(h.saturation_range, (types::HslRange{50, 100, 0}));
    EXPECT_EQ(h.luminance, (types::HslRange{50, 100, 0}));
    EXPECT_EQ(h.hue_shift, 0);
    EXPECT_EQ(h.saturation, 0);
    EXPECT_EQ(h.lightness, 0);

    const types::ColorOps adjusted =
        grade("hsl_select { lightness_range: [90, 10] adjust { hue: 5 saturation: 1.2 lightness: -0.1 } }");
    const types::HslSecondary& a = *adjusted.hsl_secondary;
    EXPECT_EQ(a.luminance, (types::HslRange{50, 80, 0}));
    EXPECT_EQ(a.hue_shift, 5);
    EXPECT_NEAR(a.saturation, 20, 1e-9);
    EXPECT_NEAR(a.lightness, -10, 1e-9);
    EXPECT_EQ(a.denoise, 0);
    EXPECT_EQ(a.blur, 0);
}

TEST(ColorOpsFromAst, LiftGammaGainOffsetWheels) {
    const types::ColorOps ops = grade("lift { r: 0.1 } gain { g: 1.25 master: 1.5 } offset { master: 0.1 }");
    ASSERT_TRUE(ops.lift && ops.gain && ops.offset);
    EXPECT_DOUBLE_EQ(ops.lift->hue, 0);
    EXPECT_DOUBLE_EQ(ops.lift->saturation, 40);
    EXPECT_DOUBLE_EQ(ops.gain->hue, 120);
    EXPECT_DOUBLE_EQ(ops.gain->saturation, 100);
    EXPECT_DOUBLE_EQ(ops.gain->brightness, 100);
    EXPECT_DOUBLE_EQ(ops.offset->brightness, 25);
    EXPECT_FALSE(ops.gamma);
}

types::SpatialOps transform(std::string_view body) {
    const ast::ClipNode node = clip_node("@a { " + std::string(body) + " }");
    auto out = spatial_ops_from_ast(node.spatial.value_or(ast::SpatialOps{}));
    EXPECT_TRUE(out.has_value());
    return out.value_or(types::SpatialOps{});
}

TEST(SpatialOpsFromAst, OneToOneWithUnits) {
    const types::SpatialOps s = transform(R"(
        crop { x: 5 width: 1920 height: 50% }
        scale { keyframes { [0s] { width: 50%, height: 50% } [1s ease-in] { width: 10.5 } } }
        position { x: 10% y: 20 }
        rotation: 45
        flip: both)");
    using D = types::DimensionValue;
    ASSERT_TRUE(s.crop);
    EXPECT_EQ(std::get<types::Static<types::CropRect>>(*s.crop).value,
              (types::CropRect{D::px(5), D::px(0), D::px(1920), D::percent(50)}));
    ASSERT_TRUE(s.scale);
    const auto& keys = std::get<types::Animated<types::Scale>>(*s.scale).keyframes;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].value, (types::Scale{D::percent(50), D::percent(50)}));
    EXPECT_EQ(keys[1].time, (types::Time{1, 1}));
    EXPECT_EQ(std::get<types::Static<types::Position>>(*s.position).value,
              (types::Position{D::percent(10), D::px(20)}));
    EXPECT_EQ(static_of(s.rotation), 45);
    EXPECT_FALSE(s.anchor);
    EXPECT_EQ(transform(""), types::SpatialOps{});
}

types::Mask mask(std::string_view body) {
    const ast::ClipNode node = clip_node("{ mask { " + std::string(body) + " } }");
    EXPECT_EQ(node.masks.size(), 1u);
    auto out = mask_from_ast(node.masks.empty() ? ast::MaskNode{} : node.masks.front());
    EXPECT_TRUE(out.has_value());
    return out.value_or(types::Mask{});
}

TEST(MaskFromAst, ShapesAndDefaults) {
    using namespace types::mask_shape;
    const types::Mask ellipse = mask("type: ellipse x: 10% y: 20% width: 50% height: 40%");
    const auto& e = std::get<Ellipse>(ellipse.shape);
    EXPECT_DOUBLE_EQ(e.center_x, 0.35);
    EXPECT_DOUBLE_EQ(e.center_y, 0.4);
    EXPECT_DOUBLE_EQ(e.radius_x, 0.25);
    EXPECT_DOUBLE_EQ(e.radius_y, 0.2);
    EXPECT_EQ(ellipse.params, (types::MaskParams{0, 0, 1.0, false, types::MaskBlendMode::Add}));
    EXPECT_FALSE(ellipse.path_keyframes);

    const types::Mask rect = mask("type: rectangle x: 10 width: 200 height: 12.5 feather: 2.5 opacity: 0.5 "
                                  "expansion: 2 invert: true mode: subtract");
    EXPECT_EQ(std::get<Rect>(rect.shape), (Rect{10, 0, 200, 12.5}));
    EXPECT_EQ(rect.params, (types::MaskParams{2.5, 2, 0.5, true, types::MaskBlendMode::Subtract}));

    const types::Mask path = mask("path: [[0, 0], [100, 0, 90, 0, 110, 0], [50%, 25%]]");
    const auto& free = std::get<FreeForm>(path.shape);
    EXPECT_TRUE(free.closed);
    ASSERT_EQ(free.points.size(), 3u);
    EXPECT_EQ(free.points[1], (types::BezierPoint{100, 0, 90, 0, 110, 0}));
    EXPECT_EQ(free.points[2], (types::BezierPoint{0.5, 0.25, 0, 0, 0, 0}));

    EXPECT_EQ(std::get<Rect>(mask("source: @\"title card\"").shape), (Rect{0, 0, 1, 1}));
}

TEST(MaskFromAst, AnimatedValuesCountAsAbsent) {
    using namespace types::mask_shape;
    const types::Mask m = mask(R"(type: rectangle
        x { keyframes { [0s] 1 [1s] 2 } } y: 4 width: 3
        feather { keyframes { [5s hold] 3 } } opacity { keyframes { [0s] 0 } } mode: difference)");
    EXPECT_EQ(std::get<Rect>(m.shape), (Rect{0, 4, 3, 0}));
    EXPECT_EQ(m.params.feather, 0);
    EXPECT_EQ(m.params.opacity, 1.0);
    EXPECT_EQ(m.params.blend_mode, types::MaskBlendMode::Add);
}

TEST(MaskFromAst, PathKeyframesAndFreshIds) {
    const ast::ClipNode node = clip_node(
        "{ mask { path_keyframes { [0s] [[0, 0], [1, 1]] [2s ease-in] [[5%, 5%, 1, 1, 2, 2], [3, 3]] } } }");
    const auto a = mask_from_ast(node.masks.front());
    const auto b = mask_from_ast(node.masks.front());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(a->id.version(), 4);
    ASSERT_TRUE(a->path_keyframes);
    const auto& keys = a->path_keyframes->keyframes;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].time, (types::Time{2, 1}));
    EXPECT_TRUE(std::holds_alternative<types::easing::EaseIn>(keys[1].easing));
    EXPECT_EQ(keys[1].value[0], (types::BezierPoint{0.05, 0.05, 1, 1, 2, 2}));
}

// ---- Video effects ----------------------------------------------------------------

types::VideoEffectParams effect_params(std::string_view block) {
    const ast::ClipNode node = clip_node("{ " + std::string(block) + " }");
    EXPECT_EQ(node.effects.size(), 1u);
    auto out = video_effect_from_ast(node.effects.empty() ? ast::Effect{} : node.effects.front());
    EXPECT_TRUE(out.has_value()) << block << ": " << (out ? "" : out.error().display());
    if (!out) return {};
    EXPECT_TRUE(out->enabled);
    EXPECT_FALSE(out->range);
    EXPECT_TRUE(out->animations.empty());
    return out->params;
}

TEST(VideoEffectFromAst, KindsAndDefaults) {
    struct Case {
        const char* text;
        types::VideoEffectParams expected;
    };
    kind::Level levels;
    levels.gamma = 1.2;
    levels.red_output_white = 240;
    const Case cases[] = {
        {"blur { }", kind::GaussianBlur{5}},
        {"blur { radius: 12 type: box }", kind::GaussianBlur{12}},
        {"blur { radius { keyframes { [0s] 12 [1s] 20 } } }", kind::GaussianBlur{12}},
        {"sharpen { }", kind::Sharpen{50}},
        // The text's amount is a twentieth of the effect's.
        {"sharpen { amount: 2.5 }", kind::Sharpen{50}},
        {"sharpen { amount { keyframes { [0s] 0.5 [1s] 4 } } }", kind::Sharpen{10}},
        {"denoise { }", kind::Median{2}},
        {"denoise { strength: 0.25 }", kind::Median{3}},
        {"denoise { strength: -1 }", kind::Median{0}},
        {"denoise { strength: nan }", kind::Median{0}},
        {"denoise { strength: 100000000000 }", kind::Median{std::numeric_limits<std::uint32_t>::max()}},
        {"distortion { type: wave }", kind::Wave{10, 1}},
        {"distortion { type: wave amount: 3 frequency: 4 }", kind::Wave{3, 4}},
        {"drop_shadow { }", kind::DropShadow{135, 5, 5, 75, "#000000", false}},
        {"drop_shadow { direction: 45 color: \"#111\" shadow_only: true }", kind::DropShadow{45, 5, 5, 75, "#111", true}},
        {"tint { }", kind::Tint{"#000000", "#FFFFFF", 100}},
        {"track_matte_key { }", kind::TrackMatteKey{0, 0, false}},
        {"track_matte_key { composite_mode: Alpha matte_track: 2 }", kind::TrackMatteKey{2, 0, false}},
        {"track_matte_key { composite_mode: Luma reverse: true }", kind::TrackMatteKey{0, 1, true}},
        {"magnify { }", kind::Magnify{0.5, 0.5, 2, 0, 100, 0}},
        {"magnify { shape: square size: 5 }", kind::Magnify{0.5, 0.5, 2, 1, 5, 0}},
        {"levels { gamma: 1.2 red_output_white: 240 }", levels},
        {"corner_pin { }", kind::CornerPin{false, 0, 0, 1, 0, 0, 1, 1, 1}},
        {"lens_flare { }", kind::LensFlare{0.5, 0.5, 100, 0}},
        {"lens_flare { lens_type: prime_105mm }", kind::LensFlare{0.5, 0.5, 100, 2}},
        {"color_key { }", kind::ColorKey{"#00FF00", 25, 0, 0}},
        {"color_key { tolerance: 0.3 edge_feather: 0.5 edge_thin: 2 }", kind::ColorKey{"#00FF00", 30, 2, 5}},
        {"mosaic { }", kind::Mosaic{30, 30, true}},
        {"lighting_effects { }", kind::LightingEffects{0, 0.5, 0.5, 50, "#FFFFFF", 0, 0.5, "#FFFFFF", 25}},
        {"lighting_effects { light_type: directional light_x: 1 light_color: \"#fff\" ambient_level: 9 }",
         kind::LightingEffects{2, 1, 0.5, 50, "#fff", 0, 0.5, "#FFFFFF", 9}},
    };
    for (const Case& c : cases) {
        const types::VideoEffectParams got = effect_params(c.text);
        if (std::holds_alternative<kind::ColorKey>(c.expected) && std::holds_alternative<kind::ColorKey>(got)) {
            const auto& a = std::get<kind::ColorKey>(got);
            const auto& b = std::get<kind::ColorKey>(c.expected);
            EXPECT_EQ(a.key_color, b.key_color) << c.text;
            EXPECT_NEAR(a.tolerance, b.tolerance, 1e-9) << c.text;
            EXPECT_NEAR(a.edge_feather, b.edge_feather, 1e-9) << c.text;
            EXPECT_EQ(a.edge_thin, b.edge_thin) << c.text;
            continue;
        }
        EXPECT_EQ(got, c.expected) << c.text << " gave " << types::to_debug_string(got);
    }
}

TEST(VideoEffectFromAst, BlurWithNoKeysTakesTheDefault) {
    ast::BlurOps blur;
    blur.radius = ast::AnimatableValue<double>::animated({});
    const auto out = video_effect_from_ast(ast::Effect{blur});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->params, types::VideoEffectParams(kind::GaussianBlur{5}));
}

TEST(VideoEffectFromAst, NineKindsAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"vignette { intensity: 0.7 }", "vignette"},
        {"grain { }", "grain"},
        {"glow { }", "glow"},
        {"luma_key { }", "luma_key"},
        {"distortion { type: ripple }", "distortion"},
        {"distortion { type: twirl }", "distortion"},
        {"distortion { type: bulge }", "distortion"},
        {"echo { }", "echo"},
        {"chromatic_aberration { }", "chromatic_aberration"},
        {"selective_focus { }", "selective_focus"},
        {"film_look { }", "film_look"},
    };
    for (const auto& [text, name] : cases) {
        const ast::ClipNode node = clip_node("{ " + std::string(text) + " }");
        ASSERT_EQ(node.effects.size(), 1u) << text;
        const auto out = video_effect_from_ast(node.effects.front());
        ASSERT_FALSE(out) << text;
        EXPECT_EQ(out.error().kind(), BridgeError::Kind::UnsupportedVideoEffect);
        EXPECT_EQ(out.error().display(), std::string("Unsupported video effect in .tavik: ") + name);
    }
}

TEST(VideoEffectFromAst, EachConversionGetsItsOwnId) {
    const ast::Effect effect{ast::SharpenOps{}};
    const auto a = video_effect_from_ast(effect);
    const auto b = video_effect_from_ast(effect);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id, b->id);
}

TEST(VideoEffectsFromAst, StopsAtTheFirstRefusal) {
    const ast::ClipNode node = clip_node("{ sharpen { } grain { } echo { } tint { } }");
    AstReader r;
    const auto effects = video_effects_from_ast(r, node.effects);
    EXPECT_EQ(effects.size(), 1u);
    ASSERT_TRUE(r.error());
    EXPECT_EQ(r.error()->text(), "grain");
}

// ---- Audio effects ---------------------------------------------------------------

std::vector<types::AudioEffectParams> params_of(const ClipAudio& audio) {
    std::vector<types::AudioEffectParams> out;
    for (const types::AudioEffect& e : audio.effects) {
        EXPECT_TRUE(e.enabled);
        out.push_back(e.params);
    }
    return out;
}

types::AudioEffectParams audio(types::AudioEffectKind k, std::array<double, 4> values) {
    types::AudioEffectParams p;
    p.kind = k;
    p.values = values;
    return p;
}

TEST(AudioEffectsFromAudioOps, ChainDefaultsFromText) {
    using K = types::AudioEffectKind;
    const ast::ClipNode node = clip_node(R"({ audio {
        eq { low: -3 } compressor { } limiter { } gate { } reverb { } parametric_eq { gain_db: 2 }
        de_esser { } audio_denoise { } loudness { target: -14 } volume: 0.8 } })");
    ASSERT_TRUE(node.audio);
    const auto out = audio_effects_from_audio_ops(*node.audio);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->volume, (types::AnimatableValue<double>{types::Static<double>{0.8}}));
    const std::vector<types::AudioEffectParams> expected{
        // Effects written in the text form a chain, which keeps the text's
        // order (the fixed slot order is only for the single fields).
        audio(K::Eq3Band, {-3, 0, 0, 0}),         audio(K::Compressor, {-20, 4, 0.01, 0.1}),
        audio(K::Limiter, {-1, 50, 0, 0}),        audio(K::Gate, {-40, -80, 1, 50}),
        audio(K::Reverb, {0.8, 0.9, 60, 0.4}),    audio(K::ParametricEq, {1000, 1, 2, 0}),
        audio(K::DeEsser, {6000, 2, 6, -20}),     audio(K::DeNoise, {0.5, 0, 0, 0}),
    };
    EXPECT_EQ(params_of(*out), expected);
}

TEST(AudioEffectsFromAudioOps, SlotsInFixedOrderWhenTheChainIsEmpty) {
    using K = types::AudioEffectKind;
    ast::AudioOps ops;
    ops.gate = ast::GateOps{};
    ops.eq = ast::EqOps{};
    ops.loudness = ast::LoudnessOps{};
    auto out = audio_effects_from_audio_ops(ops);
    ASSERT_TRUE(out);
    EXPECT_EQ(params_of(*out), (std::vector{audio(K::Eq3Band, {}), audio(K::Gate, {-40, -80, 1, 50})}));
    EXPECT_EQ(out->volume, (types::AnimatableValue<double>{types::Static<double>{1.0}}));
    EXPECT_NE(out->effects[0].id, out->effects[1].id);

    // A chain wins over the slots.
    ops.compressor = ast::CompressorOps{};
    ops.effects_chain = {ast::AudioEffect{ast::LimiterOps{}}};
    out = audio_effects_from_audio_ops(ops);
    EXPECT_EQ(params_of(*out), (std::vector{audio(K::Limiter, {-1, 50, 0, 0})}));

    ast::AudioOps loudness_only;
    loudness_only.loudness = ast::LoudnessOps{};
    EXPECT_TRUE(audio_effects_from_audio_ops(loudness_only)->effects.empty());
    EXPECT_FALSE(audio_effect_params_from_ast(ast::AudioEffect{ast::LoudnessOps{}}));
}

// ---- Times the model cannot hold -------------------------------------------------

TEST(FromAstEffects, ZeroDenominatorTimeIsRefused) {
    ast::KeyframeTrack<double> keys;
    keys.keyframes.push_back({ast::Duration{ast::Time{3, 0}, {}, {}}, 1.0, {}, {}, {}});
    ast::ColorOps ops;
    ops.tint = ast::AnimatableValue<double>::animated(keys);
    const auto out = color_ops_from_ast(ops);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), BridgeError::Kind::Parse);
    EXPECT_EQ(out.error().display(), "Parse error: time 3/0 has a zero denominator");

    ast::AudioOps audio_ops;
    audio_ops.volume = ast::AnimatableValue<double>::animated(keys);
    EXPECT_FALSE(audio_effects_from_audio_ops(audio_ops));
    EXPECT_FALSE(animatable_f64_from_ast(ast::AnimatableValue<double>::animated(keys)));
}

}  // namespace
}  // namespace tavik::bridge
