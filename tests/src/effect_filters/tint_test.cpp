#include "effect_filters/tint.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::RgbColor;
using mlt::timeline::video_filter::Tint;
using TintParams = types::effect_kind::Tint;

TintParams amount(double value) {
    TintParams params;
    params.amount = value;
    return params;
}

TEST(Tint, NoFilterWhenTheAmountCannotChangeThePicture) {
    const struct {
        const char* name;
        TintParams params;
        types::AnimationMap animations;
        bool filter;
    } cases[] = {
        {"static 0", amount(0), {}, false},
        {"static 1 percent", amount(1), {}, true},
        {"keyframes all 0", amount(100), {{"amount", keys({key(0, 1, 0.0), key(1, 1, 0.0), key(2, 1, 0.0)})}}, false},
        {"static channel 0 overrides the amount", amount(100), {{"amount", fixed(0)}}, false},
        {"keyframes 0 and 50", amount(0), {{"amount", keys({key(0, 1, 0.0), key(1, 1, 50.0)})}}, true},
    };
    for (const auto& c : cases) {
        auto compiled = compile_tint(c.params, c.animations, kContext, clock30());
        ASSERT_TRUE(compiled) << c.name << ": " << compiled.error().message();
        EXPECT_EQ(compiled->has_value(), c.filter) << c.name;
    }
}

TEST(Tint, AmountIsAFractionAndTheColoursAreBytes) {
    TintParams params;
    params.map_black = " #102030";
    params.map_white = "#F0E0D0 ";
    const types::AnimationMap animations{{"amount", keys({key(0, 1, 0.0), key(1, 1, 50.0)})}};
    auto compiled = compile_tint(params, animations, kContext, clock30());
    ASSERT_TRUE(compiled && *compiled) << error_text(compiled);
    const auto* filter = (*compiled)->as<Tint>();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->black, (RgbColor{0x10, 0x20, 0x30}));
    EXPECT_EQ(filter->white, (RgbColor{0xF0, 0xE0, 0xD0}));
    EXPECT_EQ(filter->amount.value, 0.0);
    ASSERT_TRUE(filter->amount.curve);
    EXPECT_EQ(filter->amount.curve->points.front().value, 0.0);
    EXPECT_EQ(filter->amount.curve->points.back().value, 0.5);

    auto one = compile_tint(amount(1), {}, kContext, clock30());
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->as<Tint>()->amount.value, 0.01);
}

TEST(Tint, Errors) {
    TintParams red_black;
    red_black.map_black = "red";
    TintParams bad_white;
    bad_white.map_white = "#FFF";
    const struct {
        const char* name;
        TintParams params;
        types::AnimationMap animations;
        std::string expected;
    } cases[] = {
        {"amount 150", amount(150), {},
         "Tint amount is invalid (" + std::string(kContext) + "): static value 1.5 is outside allowed range 0..=1"},
        {"a keyframe above 100 percent", amount(0), {{"amount", keys({key(0, 1, 0.0), key(1, 1, 120.0)})}},
         "Tint amount is invalid (" + std::string(kContext) + "): keyframe 2 value 1.2 is outside allowed range 0..=1"},
        {"black map colour", red_black, {}, "MLT migration does not yet support " + in_context("Tint #RRGGBB color")},
        {"white map colour", bad_white, {}, "MLT migration does not yet support " + in_context("Tint #RRGGBB color")},
        {"foreign channel, context without the key", amount(50), {{"map_black", fixed(0)}},
         "MLT migration does not yet support " + in_context("Tint animation channel")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile_tint(c.params, c.animations, kContext, clock30())), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
