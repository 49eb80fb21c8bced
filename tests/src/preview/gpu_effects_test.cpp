// Which effect stacks the blit can show during a scrub, and their lanes.

#include <gtest/gtest.h>

#include <cmath>

#include "preview/gpu/blit_shader.hpp"
#include "preview/gpu_effects.hpp"
#include "types/video_effect.hpp"

namespace tavik::preview {
namespace {

namespace ek = types::effect_kind;

types::VideoEffect fx(types::VideoEffectParams params, bool enabled = true) {
    types::VideoEffect e;
    e.params = std::move(params);
    e.enabled = enabled;
    return e;
}

TEST(GpuEffectStack, AcceptsOnlyStaticSupportedEffectsInShaderOrder) {
    const auto blur = [](double r) { return fx(ek::GaussianBlur{r}); };
    const auto post = fx(ek::Posterize{4});
    const auto tint = fx(ek::Tint{});
    const auto mosaic = fx(ek::Mosaic{});
    auto windowed = post;
    windowed.range = types::EffectTimeRange{};
    auto animated = post;
    animated.animations["levels"] = types::Animated<double>{};
    struct Case {
        const char* name;
        std::vector<types::VideoEffect> effects;
        std::optional<std::uint32_t> count;
    };
    const std::vector<Case> cases = {
        {"none enabled", {fx(ek::Posterize{}, false)}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"six", std::vector(6, post), 6},
        {"seven", std::vector(7, post), std::nullopt},
        {"rank falls", {post, mosaic}, std::nullopt},
        {"mosaic blur tint", {mosaic, blur(10), tint}, 3},
        {"two blurs", {blur(1), blur(2)}, std::nullopt},
        {"radius 60", {blur(60)}, 1},
        {"radius 60.5", {blur(60.5)}, std::nullopt},
        {"radius NaN", {blur(std::nan(""))}, std::nullopt},
        {"soft mosaic", {fx(ek::Mosaic{30, 30, false})}, std::nullopt},
        {"unsupported", {fx(ek::Sharpen{})}, std::nullopt},
        {"disabled unsupported", {fx(ek::Sharpen{}, false), post}, 1},
        {"time range", {windowed}, std::nullopt},
        {"animated", {animated}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto stack = GpuEffectStack::from_effects(c.effects);
        ASSERT_EQ(stack.has_value(), c.count.has_value()) << c.name;
        if (stack) {
            EXPECT_EQ(stack->count, *c.count) << c.name;
        }
    }
}

TEST(GpuEffectStack, PacksEachKindIntoItsLanes) {
    using V = gpu::Vec4;
    struct Case {
        types::VideoEffectParams params;
        V head, tail;
    };
    const std::vector<Case> cases = {
        {ek::Posterize{0}, {gpu::kEffectPosterize, 2, 0, 0}, {}},
        {ek::Posterize{1}, {gpu::kEffectPosterize, 2, 0, 0}, {}},
        {ek::Posterize{300}, {gpu::kEffectPosterize, 256, 0, 0}, {}},
        {ek::Tint{"#102030", "#F0E0D0", 150}, {gpu::kEffectTint, 16, 32, 48}, {240, 224, 208, 1}},
        {ek::Tint{"#000000", "#FFFFFF", -20}, {gpu::kEffectTint, 0, 0, 0}, {255, 255, 255, 0}},
        {ek::Mosaic{0, 7, true}, {gpu::kEffectMosaic, 1, 7, 1}, {}},
        {ek::GaussianBlur{12.5}, {gpu::kEffectGaussianBlur, 12.5f, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        const auto stack = GpuEffectStack::from_effects({fx(c.params)});
        ASSERT_TRUE(stack);
        EXPECT_EQ(stack->lanes[0], c.head);
        EXPECT_EQ(stack->lanes[1], c.tail);
        EXPECT_EQ(stack->lanes[2], V{});
    }
    // Lanes follow the stack's order.
    const auto two = GpuEffectStack::from_effects({fx(ek::Mosaic{}), fx(ek::Posterize{8})});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->lanes[2].x, gpu::kEffectPosterize);
}

TEST(GpuEffectStack, HexCodes) {
    using Codes = std::array<float, 3>;
    const std::vector<std::pair<std::string, Codes>> cases = {
        {"  ##ff8000  ", {255, 128, 0}},
        {"#fff", {0, 0, 0}},
        {"#zz8000", {0, 128, 0}},
        {"+F+F+F", {15, 15, 15}},
        {"#00ff00ignored", {0, 255, 0}},
        {"#\xC3\xA9" "8000", {0, 128, 0}},
        {"", {0, 0, 0}},
    };
    for (const auto& [text, codes] : cases) EXPECT_EQ(parse_hex_codes(text), codes) << text;
}

}  // namespace
}  // namespace tavik::preview
