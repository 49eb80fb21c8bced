#include "effect_filters/corner_pin.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::video_filter::CornerPin;
using CornerPinParams = types::effect_kind::CornerPin;

TEST(CornerPin, TheIdentityWarpStillMakesAFilter) {
    auto compiled = compile_corner_pin(CornerPinParams{}, {}, kContext, clock30());
    ASSERT_TRUE(compiled) << compiled.error().message();
    const auto* filter = compiled->as<CornerPin>();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(*filter, CornerPin{});
}

TEST(CornerPin, EdgeCases) {
    const std::string range_error = "Corner Pin parameter is invalid (" + std::string(kContext) + "): ";
    const struct {
        const char* name;
        types::VideoEffectParams params;
        types::AnimationMap animations;
        std::string expected;
    } cases[] = {
        {"upper left x -1", with([](CornerPinParams& p) { p.upper_left_x = -1; }), {}, "<ok>"},
        {"upper left x 2", with([](CornerPinParams& p) { p.upper_left_x = 2; }), {}, "<ok>"},
        {"upper left x 2.01", with([](CornerPinParams& p) { p.upper_left_x = 2.01; }), {},
         range_error + "static value 2.01 is outside allowed range -1..=2"},
        {"corners in table order", with([](CornerPinParams& p) { p.lower_right_y = 5; p.upper_right_y = -3; }), {},
         range_error + "static value -3 is outside allowed range -1..=2"},
        {"edge repeat is no channel", CornerPinParams{}, {{"edge_repeat", fixed(1)}},
         "MLT migration does not yet support Corner Pin animation channel (" + std::string(kContext) +
             " channel edge_repeat)"},
        {"another kind's parameters", types::effect_kind::Magnify{}, {},
         "MLT migration does not yet support " + in_context("Corner Pin parameters")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile_corner_pin(c.params, c.animations, kContext, clock30())), c.expected) << c.name;
    }
}

TEST(CornerPin, CornersAnimateOnTheirOwn) {
    const types::AnimationMap animations{{"lower_left_y", keys({key(0, 1, 1.0), key(1, 1, 0.5)})}};
    auto compiled = compile_corner_pin(with([](CornerPinParams& p) { p.edge_repeat = true; }), animations, kContext,
                                       clock30());
    ASSERT_TRUE(compiled) << compiled.error().message();
    const auto* filter = compiled->as<CornerPin>();
    EXPECT_TRUE(filter->edge_repeat);
    ASSERT_TRUE(filter->lower_left_y.curve);
    EXPECT_EQ(filter->lower_left_y.curve->points.back().value, 0.5);
    EXPECT_FALSE(filter->lower_right_y.curve);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
