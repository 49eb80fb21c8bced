#include "effect_filters/lighting_effects.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::RgbColor;
using mlt::timeline::video_filter::LightingEffects;
using LightingParams = types::effect_kind::LightingEffects;

TEST(LightingEffects, EdgeCases) {
    const std::string range_error = "Lighting Effects parameter is invalid (" + std::string(kContext) + "): ";
    const struct {
        const char* name;
        LightingParams params;
        types::AnimationMap animations;
        std::string expected;
    } cases[] = {
        {"light type 3 beats bad colours and channels",
         with([](LightingParams& p) { p.light_type = 3; p.color = "x"; p.ambient_color = "y"; }), {{"color", fixed(1)}},
         "invalid timeline: " + in_context("Lighting Effects light_type must be 0, 1, or 2")},
        {"light type 2", with([](LightingParams& p) { p.light_type = 2; }), {}, "<ok>"},
        {"angle 360", with([](LightingParams& p) { p.angle = 360; }), {}, "<ok>"},
        {"angle 361", with([](LightingParams& p) { p.angle = 361; }), {},
         range_error + "static value 361 is outside allowed range 0..=360"},
        {"negative intensity", with([](LightingParams& p) { p.intensity = -0.5; }), {},
         range_error + "static value -0.5 is outside allowed range 0..=100"},
        {"colour is no channel", LightingParams{}, {{"color", fixed(1)}},
         "MLT migration does not yet support Lighting Effects animation channel (" + std::string(kContext) +
             " channel color)"},
        {"controls before colours", with([](LightingParams& p) { p.distance = 2; p.color = "x"; }), {},
         range_error + "static value 2 is outside allowed range 0..=1"},
        {"light colour before ambient colour",
         with([](LightingParams& p) { p.color = "#12345"; p.ambient_color = "y"; }), {},
         "invalid timeline: " + in_context("Lighting Effects light color requires #RRGGBB, got \"#12345\"")},
        {"ambient colour", with([](LightingParams& p) { p.ambient_color = "white"; }), {},
         "invalid timeline: " + in_context("Lighting Effects ambient color requires #RRGGBB, got \"white\"")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile_lighting_effects(c.params, c.animations, kContext, clock30())), c.expected)
            << c.name;
    }
}

TEST(LightingEffects, ControlsColoursAndType) {
    LightingParams params;
    params.light_type = 1;
    params.color = " #FF8000 ";
    params.ambient_color = "#102030";
    const types::AnimationMap animations{{"angle", keys({key(0, 1, 0.0), key(1, 1, 360.0)})}};
    auto compiled = compile_lighting_effects(params, animations, kContext, clock30());
    ASSERT_TRUE(compiled) << compiled.error().message();
    const auto* filter = compiled->as<LightingEffects>();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->light_type, 1u);
    EXPECT_EQ(filter->color, (RgbColor{255, 128, 0}));
    EXPECT_EQ(filter->ambient, (RgbColor{0x10, 0x20, 0x30}));
    EXPECT_EQ(filter->intensity.value, 50.0);
    EXPECT_EQ(filter->ambient_level.value, 25.0);
    EXPECT_EQ(filter->angle.value, 0.0);
    ASSERT_TRUE(filter->angle.curve);
    EXPECT_EQ(filter->angle.curve->points.back().value, 360.0);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
