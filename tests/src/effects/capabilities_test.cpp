// Effects as the timeline language's effect node: the fifteen mapped kinds
// with their conversions and fallbacks, and the kinds that give nothing.

#include "effects/capabilities.hpp"

#include <set>

#include <gtest/gtest.h>

namespace tavik::effects {
namespace {

namespace ast = taviklang::ast;
namespace kind = types::effect_kind;
using types::Animated;
using types::AnimationMap;
using types::Static;
using types::Time;

ast::Effect ir(const types::VideoEffectParams& p, const AnimationMap& animations = {}) {
    auto out = effect_to_ir(p, animations);
    EXPECT_TRUE(out) << types::type_name(p);
    return out ? *out : ast::Effect{};
}

template <class Ops>
Ops ops_of(const ast::Effect& e) {
    const Ops* ops = std::get_if<Ops>(&e.ops);
    EXPECT_TRUE(ops) << ast::kind_name(e);
    return ops ? *ops : Ops{};
}

TEST(EffectToIr, AnimatedFieldsAndTheirScales) {
    EXPECT_EQ(ops_of<ast::SharpenOps>(ir(kind::Sharpen{50})).amount,
              ast::AnimatableValue<double>::fixed(2.5));

    AnimationMap keyed;
    keyed["amount"] = Animated<double>{{{Time{0, 1}, 20.0, types::easing::Hold{}},
                                        {Time{3, 2}, 40.0, types::easing::BezierCurve{0.1, 0.2, 0.3, 0.4}}}};
    const auto amount = ops_of<ast::SharpenOps>(ir(kind::Sharpen{50}, keyed)).amount;
    ASSERT_TRUE(amount && amount->track());
    const auto& keys = amount->track()->keyframes;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].value, 1.0);
    EXPECT_EQ(keys[1].value, 2.0);
    EXPECT_EQ(keys[0].easing.kind, ast::EasingType::Kind::Hold);
    EXPECT_EQ(keys[1].easing, ast::EasingType::cubic_bezier(0.1, 0.2, 0.3, 0.4));
    EXPECT_EQ(keys[1].time, ast::Duration::from_rational(3, 2));
    EXPECT_FALSE(keys[1].easing_in || keys[1].easing_out);

    AnimationMap fixed;
    fixed["radius"] = Static<double>{12};
    const auto blur = ops_of<ast::BlurOps>(ir(kind::GaussianBlur{8}, fixed));
    EXPECT_EQ(blur.blur_type, ast::BlurType::Gaussian);
    EXPECT_EQ(blur.radius, ast::AnimatableValue<double>::fixed(12));
    // Names match exactly: "Radius" is not "radius".
    AnimationMap other_case;
    other_case["Radius"] = Static<double>{12};
    EXPECT_EQ(ops_of<ast::BlurOps>(ir(kind::GaussianBlur{8}, other_case)).radius,
              ast::AnimatableValue<double>::fixed(8));

    const auto camera = ops_of<ast::BlurOps>(ir(kind::CameraBlur{30}));
    EXPECT_EQ(camera.blur_type, ast::BlurType::Gaussian);
    EXPECT_EQ(camera.radius, ast::AnimatableValue<double>::fixed(30));

    // Wave's animations are not carried: the record's numbers are.
    AnimationMap wave_keys;
    wave_keys["amplitude"] = Animated<double>{{{Time{0, 1}, 99.0, {}}}};
    const auto wave = ops_of<ast::DistortionOps>(ir(kind::Wave{7, 3}, wave_keys));
    EXPECT_EQ(wave.distortion_type, ast::DistortionType::Wave);
    EXPECT_EQ(wave.amount, 7.0);
    EXPECT_EQ(wave.frequency, 3.0);
}

TEST(EffectToIr, ConversionsAndCodedChoices) {
    EXPECT_DOUBLE_EQ(*ops_of<ast::DenoiseOps>(ir(kind::Median{3})).strength, 0.3);
    EXPECT_EQ(ops_of<ast::DenoiseOps>(ir(kind::Median{10})).strength, 1.0);
    EXPECT_EQ(ops_of<ast::DenoiseOps>(ir(kind::Median{4294967295u})).strength, 1.0);

    const auto key = ops_of<ast::ColorKeyOps>(ir(kind::ColorKey{"#0000ff", 25, -0.5, 5}));
    EXPECT_EQ(key.key_color, "#0000ff");
    EXPECT_EQ(key.tolerance, 0.25);
    EXPECT_EQ(key.edge_thin, -0.5);
    EXPECT_EQ(key.edge_feather, 0.5);

    for (auto [code, lens] : {std::pair{0u, ast::LensFlareType::Zoom50_300mm},
                              {1u, ast::LensFlareType::Prime35mm},
                              {2u, ast::LensFlareType::Prime105mm},
                              {7u, ast::LensFlareType::Zoom50_300mm}}) {
        EXPECT_EQ(ops_of<ast::LensFlareOps>(ir(kind::LensFlare{0.1, 0.2, 50, code})).lens_type, lens) << code;
    }
    for (auto [code, light] : {std::pair{0u, ast::LightType::Spot},
                               {1u, ast::LightType::Point},
                               {2u, ast::LightType::Directional},
                               {9u, ast::LightType::Spot}}) {
        kind::LightingEffects k;
        k.light_type = code;
        EXPECT_EQ(ops_of<ast::LightingEffectsOps>(ir(k)).light_type, light) << code;
    }
    const auto lit = ops_of<ast::LightingEffectsOps>(
        ir(kind::LightingEffects{1, 0.2, 0.3, 40, "#abcdef", 90, 0.7, "#010203", 12}));
    EXPECT_EQ(lit, (ast::LightingEffectsOps{ast::LightType::Point, 0.2, 0.3, "#abcdef", 40, 90, 0.7,
                                            "#010203", 12}));

    EXPECT_EQ(ops_of<ast::MagnifyOps>(ir(kind::Magnify{0.5, 0.5, 2, 1, 100, 0})).shape,
              ast::MagnifyShape::Square);
    EXPECT_EQ(ops_of<ast::MagnifyOps>(ir(kind::Magnify{0.5, 0.5, 2, 5, 100, 0})).shape,
              ast::MagnifyShape::Circle);
    EXPECT_EQ(ops_of<ast::TrackMatteKeyOps>(ir(kind::TrackMatteKey{2, 0, true})),
              (ast::TrackMatteKeyOps{2u, ast::MatteType::Alpha, true}));
    EXPECT_EQ(ops_of<ast::TrackMatteKeyOps>(ir(kind::TrackMatteKey{2, 1, false})).composite_mode,
              ast::MatteType::Luma);

    kind::Level level;
    level.red_gamma = 1.2;
    const auto levels = ops_of<ast::LevelsOps>(ir(level));
    EXPECT_EQ(levels.input_white, 255.0);
    EXPECT_EQ(levels.gamma, 1.0);
    EXPECT_EQ(levels.output_black, 0.0);
    EXPECT_EQ(levels.red_gamma, 1.2);
    EXPECT_FALSE(levels.red_input_black);
    EXPECT_FALSE(levels.blue_output_white);

    EXPECT_EQ(ops_of<ast::CornerPinOps>(ir(kind::CornerPin{true, 0, 0, 1, 0, 0, 1, 1, 1.5})),
              (ast::CornerPinOps{0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.5}));
    EXPECT_EQ(ops_of<ast::TintOps>(ir(kind::Tint{"red", "#fff", 40})), (ast::TintOps{"red", "#fff", 40.0}));
    EXPECT_EQ(ops_of<ast::DropShadowOps>(ir(kind::DropShadow{})),
              (ast::DropShadowOps{135.0, 5.0, 5.0, 75.0, "#000000", false}));
    EXPECT_EQ(ops_of<ast::MosaicOps>(ir(kind::Mosaic{8, 6, false})), (ast::MosaicOps{8u, 6u, false}));
}

TEST(EffectToIr, TwentyOneKindsGiveNothing) {
    const std::set<std::string_view> mapped{
        "GaussianBlur", "Sharpen", "Wave",      "Level",    "LightingEffects", "CameraBlur", "Median", "Tint",
        "CornerPin",    "Magnify", "LensFlare", "ColorKey", "TrackMatteKey",   "DropShadow", "Mosaic"};
    AnimationMap everything;
    everything["amount"] = Static<double>{1};
    std::size_t nothing = 0;
    for (std::string_view name : types::kVideoEffectKindNames) {
        const auto params = *types::default_params(name);
        const bool has_node = effect_to_ir(params, everything).has_value();
        EXPECT_EQ(has_node, mapped.contains(name)) << name;
        nothing += has_node ? 0 : 1;
    }
    EXPECT_EQ(nothing, 21u);
}

}  // namespace
}  // namespace tavik::effects
