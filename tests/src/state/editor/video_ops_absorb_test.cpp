#include "state/editor/video_ops_absorb.hpp"

#include <gtest/gtest.h>

#include <string>

#include "src/state/editor/planner_test_support.hpp"

namespace tavik::state::editor {
namespace {

namespace kind = types::effect_kind;
using planner_test::outcome;
using types::Animated;
using types::AnimatableValue;
using types::ColorOps;
using types::Static;
using types::Time;

AnimatableValue<double> fixed(double v) { return Static<double>{v}; }
AnimatableValue<double> keyed() {
    return Animated<double>{{{Time{0, 1}, 1.0, types::easing::Linear{}}, {Time{1, 1}, 2.0, types::easing::Linear{}}}};
}
types::Curve flat(double v) { return types::Curve{{{0, v}, {1, v}}}; }

TEST(EffectLane, ClipControlsAndAutoReframeNeverStandAsEffects) {
    EXPECT_EQ(outcome(reject_params_that_cannot_live_in_effect_lane(kind::AutoReframe{})),
              "Unsupported video effect type: AutoReframe");
    const std::pair<types::VideoEffectParams, const char*> routed[] = {
        {kind::BrightnessContrast{}, "BrightnessContrast"}, {kind::ColorBalance{}, "ColorBalance"},
        {kind::HueSaturation{}, "HueSaturation"},           {kind::Crop{}, "Crop"},
        {kind::LumetriColor{}, "LumetriColor"},
    };
    for (const auto& [params, name] : routed) {
        EXPECT_EQ(outcome(reject_params_that_cannot_live_in_effect_lane(params)),
                  std::string("Video effect type must be routed through clip controls: ") + name);
    }
    for (std::string_view name : types::kVideoEffectKindNames) {
        const auto params = *types::default_params(name);
        const bool lane = outcome(reject_params_that_cannot_live_in_effect_lane(params)) == "ok";
        const bool absorbed_kind = name == "AutoReframe" || name == "BrightnessContrast" || name == "ColorBalance" ||
                                   name == "HueSaturation" || name == "Crop" || name == "LumetriColor";
        EXPECT_EQ(lane, !absorbed_kind) << name;
    }
}

TEST(ColorAbsorption, BrightnessContrastSetsAndAdds) {
    ColorOps ops;
    ops.contrast = fixed(20);
    ops.brightness = keyed();
    ASSERT_TRUE(absorb_color_effect(kind::BrightnessContrast{10, 5}, ops));
    EXPECT_EQ(ops.brightness, fixed(10));  // keyframes gone
    EXPECT_EQ(ops.contrast, fixed(25));

    ColorOps empty;
    ASSERT_TRUE(absorb_color_effect(kind::BrightnessContrast{-3, 7}, empty));
    EXPECT_EQ(empty.brightness, fixed(-3));
    EXPECT_EQ(empty.contrast, fixed(7));

    ColorOps keyed_contrast;
    keyed_contrast.contrast = keyed();
    ASSERT_TRUE(absorb_color_effect(kind::BrightnessContrast{0, 5}, keyed_contrast));
    EXPECT_EQ(keyed_contrast.contrast, keyed());  // adding never touches keyframes
}

TEST(ColorAbsorption, ColorBalanceBecomesTheMidtoneWheel) {
    struct Case {
        kind::ColorBalance params;
        types::ColorWheelValue wheel;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        // a = -50, b = 86.60254037844386: 120 degrees up to rounding.
        {{0, 100, 0}, {120.00000000000001, 100, 0}},
        {{100, 0, 0}, {0, 100, 0}},
        // Negative angles wrap into [0, 360).
        {{0, 0, 100}, {240.0, 100, 0}},
        // The amount is capped at 100.
        {{300, 0, 0}, {0, 100, 0}},
        {{30, 0, 0}, {0, 30, 0}},
    };
    for (const auto& c : cases) {
        ColorOps ops;
        ops.midtone_color = types::ColorWheelValue{45, 12, 3};  // replaced whole
        ASSERT_TRUE(absorb_color_effect(c.params, ops));
        ASSERT_TRUE(ops.midtone_color.has_value());
        EXPECT_EQ(ops.midtone_color->hue, c.wheel.hue) << c.params.cyan_red << " " << c.params.magenta_green;
        EXPECT_EQ(ops.midtone_color->saturation, c.wheel.saturation);
        EXPECT_EQ(ops.midtone_color->brightness, 0);
    }
}

TEST(ColorAbsorption, HueSaturationShiftsTheHueCurveOnlyWhenItIsNeutral) {
    struct Case {
        const char* name;
        std::optional<types::HueSatCurves> curves;
        double hue;
        std::optional<types::Curve> hue_vs_hue;  // expected; none: curves stay absent
    };
    auto three = types::HueSatCurves::neutral();
    three.hue_vs_hue = types::Curve{{{0, 0.5}, {0.5, 0.7}, {1, 0.5}}};
    const Case cases[] = {
        {"no hue shift leaves absent curves", std::nullopt, 0, std::nullopt},
        {"hue 180", std::nullopt, 180, flat(1.0)},
        {"hue -180", std::nullopt, -180, flat(0.0)},
        {"hue 720 is clamped", std::nullopt, 720, flat(1.0)},
        {"hue 90 on neutral curves", types::HueSatCurves::neutral(), 90, flat(0.75)},
        {"a hand-drawn curve is kept", three, 90, three.hue_vs_hue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColorOps ops;
        ops.hue_sat_curves = c.curves;
        ops.saturation = fixed(5);
        ASSERT_TRUE(absorb_color_effect(kind::HueSaturation{c.hue, 10, -4}, ops));
        EXPECT_EQ(ops.saturation, fixed(15));
        EXPECT_EQ(ops.brightness, fixed(-4));
        if (!c.hue_vs_hue) {
            EXPECT_EQ(ops.hue_sat_curves, c.curves);
            continue;
        }
        ASSERT_TRUE(ops.hue_sat_curves.has_value());
        EXPECT_EQ(ops.hue_sat_curves->hue_vs_hue, *c.hue_vs_hue);
        EXPECT_EQ(ops.hue_sat_curves->hue_vs_sat, flat(0.5));  // the rest of the default set
    }
}

TEST(ColorAbsorption, LumetriSetsItsFiveFields) {
    ColorOps ops;
    ops.contrast = fixed(50);
    ops.saturation = keyed();
    ops.highlights = fixed(3);
    ASSERT_TRUE(absorb_color_effect(kind::LumetriColor{1, 2, 3, 4, 90}, ops));
    EXPECT_EQ(ops.temperature, fixed(1));
    EXPECT_EQ(ops.tint, fixed(2));
    EXPECT_EQ(ops.exposure, fixed(3));
    EXPECT_EQ(ops.contrast, fixed(4));
    EXPECT_EQ(ops.saturation, fixed(90));
    EXPECT_EQ(ops.highlights, fixed(3));
}

TEST(ColorAbsorption, OtherKindsAreNotAbsorbed) {
    for (std::string_view name : types::kVideoEffectKindNames) {
        ColorOps ops;
        ops.brightness = fixed(1);
        const ColorOps before = ops;
        const bool absorbed = absorb_color_effect(*types::default_params(name), ops);
        const bool colour = name == "BrightnessContrast" || name == "ColorBalance" || name == "HueSaturation" ||
                            name == "LumetriColor";
        EXPECT_EQ(absorbed, colour) << name;
        if (!colour) EXPECT_EQ(ops, before) << name;
    }
}

TEST(SpatialAbsorption, CropBecomesAPercentRectangle) {
    using types::DimensionValue;
    types::SpatialOps spatial;
    ASSERT_TRUE(absorb_spatial_effect(kind::Crop{10, 20, 60, 50}, spatial));
    EXPECT_EQ(spatial.crop, (AnimatableValue<types::CropRect>{Static<types::CropRect>{
                                {DimensionValue::percent(10), DimensionValue::percent(20), DimensionValue::percent(30),
                                 DimensionValue::percent(30)}}}));

    ASSERT_TRUE(absorb_spatial_effect(kind::Crop{70, 0, 40, 0}, spatial));
    const auto& rect = std::get<Static<types::CropRect>>(*spatial.crop).value;
    EXPECT_EQ(rect.width, DimensionValue::percent(0));  // never negative
    EXPECT_EQ(rect.height, DimensionValue::percent(100));

    // A keyframed crop is kept, and the effect still consumed.
    types::SpatialOps animated;
    animated.crop = Animated<types::CropRect>{{{Time{0, 1}, types::CropRect{}, types::easing::Linear{}}}};
    const auto before = animated;
    EXPECT_TRUE(absorb_spatial_effect(kind::Crop{10, 10, 10, 10}, animated));
    EXPECT_EQ(animated, before);

    types::SpatialOps untouched;
    EXPECT_FALSE(absorb_spatial_effect(kind::GaussianBlur{}, untouched));
    EXPECT_FALSE(absorb_spatial_effect(kind::BrightnessContrast{}, untouched));
    EXPECT_EQ(untouched, types::SpatialOps{});
}

}  // namespace
}  // namespace tavik::state::editor
