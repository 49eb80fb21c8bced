#include "effect_filters/basic_3d.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::video_filter::Basic3d;
using Basic3dParams = types::effect_kind::Basic3D;

TEST(Basic3d, EdgeCases) {
    const std::string range_error = "Basic 3D parameter is invalid (" + std::string(kContext) + "): ";
    const struct {
        const char* name;
        Basic3dParams params;
        types::AnimationMap animations;
        std::string expected;
    } cases[] = {
        {"tilt 720", with([](Basic3dParams& p) { p.tilt = 720; }), {}, "<ok>"},
        {"swivel -360000", with([](Basic3dParams& p) { p.swivel = -360000; }), {}, "<ok>"},
        {"tilt 360001", with([](Basic3dParams& p) { p.tilt = 360001; }), {},
         range_error + "static value 360001 is outside allowed range -360000..=360000"},
        {"distance -1", with([](Basic3dParams& p) { p.distance = -1; }), {},
         range_error + "static value -1 is outside allowed range 0..=10000"},
        {"specular highlight is no channel", Basic3dParams{}, {{"specular_highlight", fixed(1)}},
         "MLT migration does not yet support Basic 3D animation channel (" + std::string(kContext) +
             " channel specular_highlight)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile_basic_3d(c.params, c.animations, kContext, clock30())), c.expected) << c.name;
    }
}

TEST(Basic3d, ControlsAndFlag) {
    Basic3dParams params;
    params.specular_highlight = true;
    params.swivel = 45;
    const types::AnimationMap animations{{"tilt", keys({key(0, 1, 0.0), key(3, 1, 720.0)})}};
    auto compiled = compile_basic_3d(params, animations, kContext, clock30());
    ASSERT_TRUE(compiled) << compiled.error().message();
    const auto* filter = compiled->as<Basic3d>();
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->specular_highlight);
    EXPECT_EQ(filter->swivel.value, 45.0);
    EXPECT_EQ(filter->distance.value, 100.0);
    ASSERT_TRUE(filter->tilt.curve);
    EXPECT_EQ(filter->tilt.curve->points.back().frame, 90u);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
