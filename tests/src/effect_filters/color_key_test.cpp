#include "effect_filters/color_key.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::RgbColor;
using mlt::timeline::video_filter::ColorKey;
using ColorKeyParams = types::effect_kind::ColorKey;

TEST(ColorKey, EdgeCases) {
    const std::string range_error = "Color Key parameter is invalid (" + std::string(kContext) + "): ";
    const struct {
        const char* name;
        ColorKeyParams params;
        types::AnimationMap animations;
        std::string expected;
    } cases[] = {
        {"surrounding space is trimmed", with([](ColorKeyParams& p) { p.key_color = " #00FF00\t"; }), {}, "<ok>"},
        {"short form", with([](ColorKeyParams& p) { p.key_color = "#0F0"; }), {},
         "invalid timeline: " + in_context("Color Key requires #RRGGBB, got \"#0F0\"")},
        {"quoted as given, before trimming", with([](ColorKeyParams& p) { p.key_color = " #0F0 "; }), {},
         "invalid timeline: " + in_context("Color Key requires #RRGGBB, got \" #0F0 \"")},
        {"edge thin -1", with([](ColorKeyParams& p) { p.edge_thin = -1; }), {}, "<ok>"},
        {"edge thin 1", with([](ColorKeyParams& p) { p.edge_thin = 1; }), {}, "<ok>"},
        {"edge thin -1.5", with([](ColorKeyParams& p) { p.edge_thin = -1.5; }), {},
         range_error + "static value -1.5 is outside allowed range -1..=1"},
        {"edge feather 10.5", with([](ColorKeyParams& p) { p.edge_feather = 10.5; }), {},
         range_error + "static value 10.5 is outside allowed range 0..=10"},
        {"tolerance before edge thin", with([](ColorKeyParams& p) { p.tolerance = 101; p.edge_thin = 5; }), {},
         range_error + "static value 101 is outside allowed range 0..=100"},
        {"key colour is no channel", ColorKeyParams{}, {{"key_color", fixed(0.0)}},
         "MLT migration does not yet support Color Key animation channel (" + std::string(kContext) +
             " channel key_color)"},
        {"channels come before the colour", with([](ColorKeyParams& p) { p.key_color = "x"; }), {{"hue", fixed(0.0)}},
         "MLT migration does not yet support Color Key animation channel (" + std::string(kContext) +
             " channel hue)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile_color_key(c.params, c.animations, kContext, clock30())), c.expected) << c.name;
    }
}

TEST(ColorKey, ChannelReplacesTheStaticValue) {
    ColorKeyParams params;
    params.key_color = "#3366cc";
    params.tolerance = 99;  // not used: the channel wins
    const types::AnimationMap animations{{"tolerance", keys({key(0, 1, 10.0), key(2, 1, 30.0)})}};

    auto compiled = compile_color_key(params, animations, kContext, clock30());
    ASSERT_TRUE(compiled) << compiled.error().message();
    const auto* filter = compiled->as<ColorKey>();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->key, (RgbColor{0x33, 0x66, 0xcc}));
    EXPECT_EQ(filter->tolerance.value, 10.0);
    ASSERT_TRUE(filter->tolerance.curve);
    EXPECT_EQ(filter->tolerance.curve->points.back().frame, 60u);
    EXPECT_EQ(filter->edge_thin.value, 0.0);
    EXPECT_FALSE(filter->edge_thin.curve);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
