#include "effect_filters/drop_shadow.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::RgbColor;
using mlt::timeline::video_filter::DropShadow;
using ShadowParams = types::effect_kind::DropShadow;

TEST(DropShadow, EdgeCases) {
    const std::string range_error = "Drop Shadow parameter is invalid (" + std::string(kContext) + "): ";
    const struct {
        const char* name;
        ShadowParams params;
        types::AnimationMap animations;
        std::string expected;
    } cases[] = {
        {"direction 360", with([](ShadowParams& p) { p.direction = 360; }), {}, "<ok>"},
        {"direction 360.5", with([](ShadowParams& p) { p.direction = 360.5; }), {},
         range_error + "static value 360.5 is outside allowed range 0..=360"},
        {"a short colour fails only after the controls",
         with([](ShadowParams& p) { p.color = "#000"; p.opacity = 101; }), {},
         range_error + "static value 101 is outside allowed range 0..=100"},
        {"a short colour", with([](ShadowParams& p) { p.color = "#000"; }), {},
         "invalid timeline: " + in_context("Drop Shadow requires #RRGGBB, got \"#000\"")},
        {"surrounding space", with([](ShadowParams& p) { p.color = "\t#0a0B0c "; }), {}, "<ok>"},
        {"colour is no channel", ShadowParams{}, {{"color", fixed(0)}},
         "MLT migration does not yet support Drop Shadow animation channel (" + std::string(kContext) +
             " channel color)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile_drop_shadow(c.params, c.animations, kContext, clock30())), c.expected)
            << c.name;
    }
}

TEST(DropShadow, ControlsColourAndShadowOnly) {
    ShadowParams params;
    params.color = "#0a0B0c";
    params.shadow_only = true;
    const types::AnimationMap animations{{"distance", keys({key(0, 1, 0.0), key(1, 1, 200.0)})}};
    auto compiled = compile_drop_shadow(params, animations, kContext, clock30());
    ASSERT_TRUE(compiled) << compiled.error().message();
    const auto* filter = compiled->as<DropShadow>();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->color, (RgbColor{10, 11, 12}));
    EXPECT_TRUE(filter->shadow_only);
    EXPECT_EQ(filter->direction.value, 135.0);
    EXPECT_EQ(filter->softness.value, 5.0);
    EXPECT_EQ(filter->opacity.value, 75.0);
    EXPECT_EQ(filter->distance.value, 0.0);
    ASSERT_TRUE(filter->distance.curve);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
