#include "effect_filters/lens_flare.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::video_filter::LensFlare;
using FlareParams = types::effect_kind::LensFlare;

TEST(LensFlare, LensTypesOutsideOneAndTwoDrawTypeZero) {
    for (const auto& [given, kept] : {std::pair{0u, 0u}, {1u, 1u}, {2u, 2u}, {3u, 0u}, {7u, 0u}, {4294967295u, 0u}}) {
        FlareParams params;
        params.lens_type = given;
        auto compiled = compile_lens_flare(params, {}, kContext, clock30());
        ASSERT_TRUE(compiled) << compiled.error().message();
        EXPECT_EQ(compiled->as<LensFlare>()->lens_type, kept) << given;
    }
}

TEST(LensFlare, EdgeCases) {
    const std::string range_error = "Lens Flare parameter is invalid (" + std::string(kContext) + "): ";
    const struct {
        const char* name;
        double brightness;
        double center_y;
        types::AnimationMap animations;
        std::string expected;
    } cases[] = {
        {"brightness 300", 300, 0.5, {}, "<ok>"},
        {"brightness 301", 301, 0.5, {}, range_error + "static value 301 is outside allowed range 0..=300"},
        {"centre before brightness", 301, -0.1, {}, range_error + "static value -0.1 is outside allowed range 0..=1"},
        {"brightness channel replaces the static value", 301, 0.5,
         {{"brightness", keys({key(0, 1, 0.0), key(1, 1, 300.0)})}}, "<ok>"},
        {"lens type is no channel", 100, 0.5, {{"lens_type", fixed(1)}},
         "MLT migration does not yet support Lens Flare animation channel (" + std::string(kContext) +
             " channel lens_type)"},
    };
    for (const auto& c : cases) {
        FlareParams params;
        params.brightness = c.brightness;
        params.center_y = c.center_y;
        EXPECT_EQ(error_text(compile_lens_flare(params, c.animations, kContext, clock30())), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
