#include "effect_filters/effect_parameters.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using mlt::timeline::RgbColor;

TEST(EffectColor, StrictAndTrimmedForms) {
    const struct {
        const char* text;
        std::optional<RgbColor> strict;
        std::optional<RgbColor> trimmed;
    } cases[] = {
        {"#00ff00", RgbColor{0, 255, 0}, RgbColor{0, 255, 0}},
        {"#A0b1C2", RgbColor{0xA0, 0xB1, 0xC2}, RgbColor{0xA0, 0xB1, 0xC2}},
        {" #00FF00", std::nullopt, RgbColor{0, 255, 0}},
        {"#00FF00\n", std::nullopt, RgbColor{0, 255, 0}},
        {"\u00a0#00FF00\u3000", std::nullopt, RgbColor{0, 255, 0}},
        {"#0F0", std::nullopt, std::nullopt},
        {"#00FF00FF", std::nullopt, std::nullopt},
        {"#00FG00", std::nullopt, std::nullopt},
        {"00FF00#", std::nullopt, std::nullopt},
        {"# 0FF00", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_rrggbb(c.text), c.strict) << c.text;
        EXPECT_EQ(parse_trimmed_rrggbb(c.text), c.trimmed) << c.text;
    }
}

TEST(EffectParameter, TheChannelOfTheSameNameWinsOverTheStaticValue) {
    const types::AnimationMap animations{{"size", keys({key(0, 1, 2.0), key(1, 1, 4.0)})}};
    auto animated = compile_effect_parameter(animations, "size", 500.0, "Label", kContext, {0.0, 10.0}, clock30());
    ASSERT_TRUE(animated) << animated.error().message();
    EXPECT_EQ(animated->value, 2.0);
    ASSERT_TRUE(animated->curve);

    auto fallback = compile_effect_parameter(animations, "feather", 5.0, "Label", kContext, {0.0, 10.0}, clock30());
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->value, 5.0);
    EXPECT_FALSE(fallback->curve);

    EXPECT_EQ(error_text(compile_effect_parameter({}, "size", 500.0, "Label", kContext, {0.0, 10.0}, clock30())),
              "Label is invalid (" + std::string(kContext) + "): static value 500 is outside allowed range 0..=10");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
