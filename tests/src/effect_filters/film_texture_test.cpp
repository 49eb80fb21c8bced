#include "effect_filters/film_texture.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler::film_texture {
namespace {

using namespace compiler::testing;
using mlt::timeline::video_filter::FilmGrain;
using mlt::timeline::video_filter::Glow;

types::VideoEffect effect(types::VideoEffectParams params, types::AnimationMap animations = {}) {
    types::VideoEffect e;
    e.params = std::move(params);
    e.animations = std::move(animations);
    return e;
}

types::effect_kind::Glow glow(double amount, double radius, double threshold) {
    return types::effect_kind::Glow{amount, radius, threshold};
}

std::string unsupported_text(std::string_view feature) {
    return "MLT migration does not yet support " + in_context(feature);
}

TEST(FilmTexture, EdgeCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        types::VideoEffect effect;
        std::string expected;
    } cases[] = {
        {"grain amount 0 still makes a filter", effect(types::effect_kind::Grain{0}), "<ok>"},
        {"grain amount 100", effect(types::effect_kind::Grain{100}), "<ok>"},
        {"grain amount 100.5", effect(types::effect_kind::Grain{100.5}), unsupported_text("grain amount")},
        {"grain amount NaN", effect(types::effect_kind::Grain{nan}), unsupported_text("grain amount")},
        {"grain with any channel", effect(types::effect_kind::Grain{10}, {{"amount", fixed(10)}}),
         unsupported_text("film texture animation channels")},
        {"grain with a foreign channel", effect(types::effect_kind::Grain{10}, {{"whatever", fixed(1)}}),
         unsupported_text("film texture animation channels")},
        {"glow threshold 100", effect(glow(100, 60, 100)), "<ok>"},
        {"glow radius 200", effect(glow(100, 200, 50)), "<ok>"},
        {"glow radius 200.5", effect(glow(100, 200.5, 50)), unsupported_text("glow radius")},
        {"glow amount before radius", effect(glow(-1, 300, 50)), unsupported_text("glow amount")},
        {"glow threshold infinite", effect(glow(100, 60, INFINITY)), unsupported_text("glow threshold")},
        {"glow with a channel", effect(glow(100, 60, 50), {{"radius", fixed(60)}}),
         unsupported_text("film texture animation channels")},
        {"another kind", effect(types::effect_kind::Tint{}), unsupported_text("film texture effect")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile(c.effect, kContext)), c.expected) << c.name;
    }
}

TEST(FilmTexture, PercentagesBecomeFractionsRadiusStaysInPixels) {
    auto grain = compile(effect(types::effect_kind::Grain{25}), kContext);
    ASSERT_TRUE(grain);
    EXPECT_EQ(grain->as<FilmGrain>()->amount, 0.25);

    auto compiled = compile(effect(glow(150, 60, 50)), kContext);
    ASSERT_TRUE(compiled);
    const auto* filter = compiled->as<Glow>();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->amount, 1.5);
    EXPECT_EQ(filter->radius, 60.0);
    EXPECT_EQ(filter->threshold, 0.5);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::film_texture
