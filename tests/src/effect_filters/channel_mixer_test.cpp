#include "effect_filters/channel_mixer.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::video_filter::ChannelMixer;
using MixerParams = types::effect_kind::ChannelMixer;

MixerParams mix(double red, double green, double blue) {
    MixerParams params;
    params.red_red = red;
    params.red_green = green;
    params.red_blue = blue;
    return params;
}

TEST(ChannelMixer, NoFilterForTheStaticIdentityMix) {
    const struct {
        const char* name;
        MixerParams params;
        types::AnimationMap animations;
        bool filter;
    } cases[] = {
        {"100/0/0", mix(100, 0, 0), {}, false},
        {"100/0/-0", mix(100, 0, -0.0), {}, false},
        {"100/0/0.5", mix(100, 0, 0.5), {}, true},
        {"99.999/0/0", mix(99.999, 0, 0), {}, true},
        {"flat channel at 100", mix(100, 0, 0), {{"red_red", keys({key(0, 1, 100.0), key(1, 1, 100.0)})}}, false},
        {"channel leaves the identity", mix(100, 0, 0), {{"red_green", keys({key(0, 1, 0.0), key(1, 1, 10.0)})}},
         true},
    };
    for (const auto& c : cases) {
        auto compiled = compile_channel_mixer(c.params, c.animations, kContext, clock30());
        ASSERT_TRUE(compiled) << c.name << ": " << compiled.error().message();
        EXPECT_EQ(compiled->has_value(), c.filter) << c.name;
    }
    auto mixed = compile_channel_mixer(mix(50, -25, 200), {}, kContext, clock30());
    ASSERT_TRUE(mixed && *mixed);
    const auto* filter = (*mixed)->as<ChannelMixer>();
    EXPECT_EQ(filter->red_red.value, 50.0);
    EXPECT_EQ(filter->red_green.value, -25.0);
    EXPECT_EQ(filter->red_blue.value, 200.0);
}

TEST(ChannelMixer, Errors) {
    const std::string range_error = "Channel Mixer contribution is invalid (" + std::string(kContext) + "): ";
    const struct {
        const char* name;
        MixerParams params;
        types::AnimationMap animations;
        std::string expected;
    } cases[] = {
        {"above 200", mix(250, 0, 0), {}, range_error + "static value 250 is outside allowed range -200..=200"},
        {"red_green before red_blue", mix(100, -201, 300), {},
         range_error + "static value -201 is outside allowed range -200..=200"},
        {"foreign channel", mix(100, 0, 0), {{"green_green", fixed(1)}},
         "MLT migration does not yet support Channel Mixer animation channel (" + std::string(kContext) +
             " channel green_green)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile_channel_mixer(c.params, c.animations, kContext, clock30())), c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
