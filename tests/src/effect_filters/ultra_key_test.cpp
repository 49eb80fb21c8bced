#include "effect_filters/ultra_key.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::RgbColor;
using mlt::timeline::video_filter::UltraKey;
using UltraKeyParams = types::effect_kind::UltraKey;

struct Case {
    const char* name;
    UltraKeyParams params;
    types::AnimationMap animations;
    std::string expected;  // the error text, or "<ok>"
};

TEST(UltraKey, EdgeCases) {
    const std::string range_error = "Ultra Key parameter is invalid (" + std::string(kContext) + "): ";
    const Case cases[] = {
        {"output 3 beats a bad colour",
         with([](UltraKeyParams& p) { p.output = 3; p.key_color = "green"; }),
         {},
         "invalid timeline: " + in_context("Ultra Key output must be 0..=2 and setting 0..=3")},
        {"setting 4", with([](UltraKeyParams& p) { p.setting = 4; }), {},
         "invalid timeline: " + in_context("Ultra Key output must be 0..=2 and setting 0..=3")},
        {"output 2 and setting 3 are the last valid", with([](UltraKeyParams& p) { p.output = 2; p.setting = 3; }), {},
         "<ok>"},
        {"leading space", with([](UltraKeyParams& p) { p.key_color = " #00FF00"; }), {},
         "invalid timeline: " + in_context("Ultra Key requires #RRGGBB, got \" #00FF00\"")},
        {"short form", with([](UltraKeyParams& p) { p.key_color = "#0F0"; }), {},
         "invalid timeline: " + in_context("Ultra Key requires #RRGGBB, got \"#0F0\"")},
        {"quotes are escaped", with([](UltraKeyParams& p) { p.key_color = "#\"0FF00"; }), {},
         "invalid timeline: " + in_context("Ultra Key requires #RRGGBB, got \"#\\\"0FF00\"")},
        {"key_color is no channel", UltraKeyParams{}, {{"key_color", fixed(1.0)}},
         "MLT migration does not yet support Ultra Key animation channel (" + std::string(kContext) +
             " channel key_color)"},
        {"channels come before the colour", with([](UltraKeyParams& p) { p.key_color = "bad"; }),
         {{"output", fixed(1.0)}},
         "MLT migration does not yet support Ultra Key animation channel (" + std::string(kContext) +
             " channel output)"},
        {"hue keyframes inside -180..180", UltraKeyParams{}, {{"hue", keys({key(0, 1, -180.0), key(1, 1, 180.0)})}}, "<ok>"},
        {"hue keyframe outside", UltraKeyParams{}, {{"hue", keys({key(0, 1, 0.0), key(1, 1, 181.0)})}},
         range_error + "keyframe 2 value 181 is outside allowed range -180..=180"},
        {"desaturate ends at 50", with([](UltraKeyParams& p) { p.desaturate = 60; }), {},
         range_error + "static value 60 is outside allowed range 0..=50"},
        {"the first parameter in table order is named",
         with([](UltraKeyParams& p) { p.luminance = 300; p.transparency = 101; }), {},
         range_error + "static value 101 is outside allowed range 0..=100"},
        {"saturation ends at 200",
         with([](UltraKeyParams& p) { p.saturation = 250; }), {},
         range_error + "static value 250 is outside allowed range 0..=200"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile_ultra_key(c.params, c.animations, kContext, clock30())), c.expected) << c.name;
    }
}

TEST(UltraKey, CarriesChoicesColourAndControlsInEditorUnits) {
    UltraKeyParams params;
    params.key_color = "#00ff00";
    params.output = 1;
    params.setting = 2;
    params.choke = 12.5;
    const types::AnimationMap animations{{"hue", keys({key(0, 1, -90.0), key(1, 1, 90.0)})}};

    auto lower = compile_ultra_key(params, animations, kContext, clock30());
    ASSERT_TRUE(lower) << lower.error().message();
    params.key_color = "#00FF00";
    auto upper = compile_ultra_key(params, animations, kContext, clock30());
    ASSERT_TRUE(upper);
    EXPECT_EQ(*lower, *upper);

    const auto& spec = lower->as<UltraKey>()->spec;
    EXPECT_EQ(spec.key, (RgbColor{0, 255, 0}));
    EXPECT_EQ(spec.output, 1u);
    EXPECT_EQ(spec.setting, 2u);
    EXPECT_EQ(spec.transparency.value, 45.0);
    EXPECT_EQ(spec.choke.value, 12.5);
    EXPECT_EQ(spec.desaturate.value, 25.0);
    EXPECT_EQ(spec.luminance.value, 100.0);
    EXPECT_FALSE(spec.saturation.automation);
    EXPECT_EQ(spec.hue.value, -90.0);
    ASSERT_TRUE(spec.hue.automation);
    ASSERT_EQ(spec.hue.automation->points.size(), 2u);
    EXPECT_EQ(spec.hue.automation->points[1].frame, 30u);
    EXPECT_EQ(spec.hue.automation->points[1].value, 90.0);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
