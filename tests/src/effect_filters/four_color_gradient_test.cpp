#include "effect_filters/four_color_gradient.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::RgbColor;
using mlt::timeline::video_filter::FourColorGradient;
using GradientParams = types::effect_kind::FourColorGradient;

TEST(FourColorGradient, EdgeCases) {
    const std::string range_error = "Four Color Gradient parameter is invalid (" + std::string(kContext) + "): ";
    const struct {
        const char* name;
        GradientParams params;
        types::AnimationMap animations;
        std::string expected;
    } cases[] = {
        {"blend mode 23 fails before any point",
         with([](GradientParams& p) { p.blending_mode = 23; p.color_1 = "x"; }), {},
         "invalid timeline: " + in_context("Four Color Gradient blend mode must be 0..=22")},
        {"blend mode 22", with([](GradientParams& p) { p.blending_mode = 22; }), {}, "<ok>"},
        {"surrounding space", with([](GradientParams& p) { p.color_2 = "  #ffff00 "; }), {}, "<ok>"},
        {"five digits, quoted as given", with([](GradientParams& p) { p.color_2 = "#FFFF0"; }), {},
         "invalid timeline: " + in_context("Four Color Gradient requires #RRGGBB, got \"#FFFF0\"")},
        {"point 1 before colour 1", with([](GradientParams& p) { p.point_1_y = 1.5; p.color_1 = "x"; }), {},
         range_error + "static value 1.5 is outside allowed range 0..=1"},
        {"a keyframed channel outside 0..255", GradientParams{},
         {{"color_1_g", keys({key(0, 1, 0.0), key(1, 1, 300.0)})}},
         range_error + "keyframe 2 value 300 is outside allowed range 0..=255"},
        {"opacity after the points", with([](GradientParams& p) { p.opacity = 101; }), {},
         range_error + "static value 101 is outside allowed range 0..=100"},
        {"colour number 5 is no channel", GradientParams{}, {{"color_5_r", fixed(0.0)}},
         "MLT migration does not yet support Four Color Gradient animation channel (" + std::string(kContext) +
             " channel color_5_r)"},
        {"a whole colour is no channel", GradientParams{}, {{"color_1", fixed(0.0)}},
         "MLT migration does not yet support Four Color Gradient animation channel (" + std::string(kContext) +
             " channel color_1)"},
        {"blending mode is no channel", GradientParams{}, {{"blending_mode", fixed(0.0)}},
         "MLT migration does not yet support Four Color Gradient animation channel (" + std::string(kContext) +
             " channel blending_mode)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile_four_color_gradient(c.params, c.animations, kContext, clock30())), c.expected)
            << c.name;
    }
}

TEST(FourColorGradient, PointsInOrderWithTheirOwnChannelCurves) {
    GradientParams params;
    params.blending_mode = 4;
    const types::AnimationMap animations{
        {"color_3_b", keys({key(0, 1, 12.5), key(1, 1, 200.0)})},
        {"color_2_r", fixed(254.5)},
        {"point_4_x", keys({key(0, 1, 0.5), key(3, 1, 1.0)})},
        {"jitter", fixed(7.0)},
    };
    auto compiled = compile_four_color_gradient(params, animations, kContext, clock30());
    ASSERT_TRUE(compiled) << compiled.error().message();
    const auto* filter = compiled->as<FourColorGradient>();
    ASSERT_NE(filter, nullptr);

    EXPECT_EQ(filter->points[0].color, (RgbColor{255, 0, 0}));
    EXPECT_EQ(filter->points[0].x.value, 0.25);
    EXPECT_EQ(filter->points[0].y.value, 0.25);
    // A static channel value is rounded half away from zero.
    EXPECT_EQ(filter->points[1].color, (RgbColor{255, 255, 0}));
    EXPECT_FALSE(filter->points[1].red_automation);
    // The byte is the curve's first value; the curve stays beside it.
    EXPECT_EQ(filter->points[2].color, (RgbColor{0, 0, 13}));
    ASSERT_TRUE(filter->points[2].blue_automation);
    EXPECT_EQ(filter->points[2].blue_automation->points.back().value, 200.0);
    EXPECT_FALSE(filter->points[2].red_automation);
    EXPECT_EQ(filter->points[3].x.value, 0.5);
    ASSERT_TRUE(filter->points[3].x.curve);
    EXPECT_EQ(filter->points[3].x.curve->points.back().frame, 90u);
    EXPECT_EQ(filter->points[3].y.value, 0.75);

    EXPECT_EQ(filter->blend.value, 50.0);
    EXPECT_EQ(filter->jitter.value, 7.0);
    EXPECT_EQ(filter->opacity.value, 100.0);
    EXPECT_EQ(filter->blending_mode, 4u);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
