#include "effect_filters/stepped_blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavik::mlt_engine::compiler {
namespace {

using types::Animated;
using types::Keyframe;
using types::Static;
using types::Time;

constexpr std::string_view kLabel = "clip c effect e";
constexpr EffectHostTiming k30fps{30, 1, 90};

types::AnimatableValue<double> linear(std::vector<std::pair<Time, double>> keys) {
    Animated<double> out;
    for (const auto& [t, v] : keys) out.keyframes.push_back(Keyframe<double>{t, v, types::easing::Linear{}});
    return out;
}

std::vector<std::pair<std::uint32_t, double>> steps_of(const SteppedValue& v) {
    std::vector<std::pair<std::uint32_t, double>> out;
    if (!v.steps) return out;
    for (const auto& p : v.steps->points) {
        EXPECT_EQ(p.interpolation, 0) << "steps are held";
        out.emplace_back(p.frame, p.value);
    }
    return out;
}

TEST(SteppedBlocks, StaticMosaicCountsRoundAndClamp) {
    struct Case {
        double value;
        std::uint32_t expected;
    };
    for (const auto& c : {Case{0.4, 1}, Case{2000, 1920}, Case{-5, 1}, Case{2.5, 3}, Case{29.49, 29}}) {
        const auto out = compile_mosaic_blocks(Static<double>{c.value}, kLabel, k30fps);
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(out->value, c.expected) << c.value;
        EXPECT_FALSE(out->steps);
    }
}

TEST(SteppedBlocks, AKeyedDimensionStepsWhereItsRoundedValueChanges) {
    // 10 to 12 over 10 frames: 10.5 is passed after frame 2, 11.5 after frame 7.
    const auto out = compile_block_dissolve_dimension(linear({{Time{0, 1}, 10}, {Time{1, 3}, 12}}), kLabel, k30fps);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->value, 10u);
    EXPECT_EQ(steps_of(*out), (std::vector<std::pair<std::uint32_t, double>>{{0, 10}, {3, 11}, {8, 12}}));
}

TEST(SteppedBlocks, MosaicStepsAreClampedToo) {
    // From 1900 to 1940 between 1 s and 2 s: the count stops at 1920.
    const auto out = compile_mosaic_blocks(linear({{Time{1, 1}, 1900}, {Time{2, 1}, 1940}}), kLabel, k30fps);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->value, 1900u);
    const auto steps = steps_of(*out);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), (std::pair<std::uint32_t, double>{0, 1900}));
    EXPECT_EQ(steps.back().second, 1920);
    for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i].first, steps[i - 1].first);
}

TEST(SteppedBlocks, KeyframesHoldingOneValueGiveNoSteps) {
    const auto out = compile_block_dissolve_dimension(linear({{Time{0, 1}, 16}, {Time{1, 1}, 16.2}}), kLabel, k30fps);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->value, 16u);
    EXPECT_FALSE(out->steps);
}

TEST(SteppedBlocks, KeyframesPastTheClipAreCutAtItsEnd) {
    // A 10-frame clock: the ramp to 100 at 10 s is sampled up to frame 10 only.
    const auto out =
        compile_block_dissolve_dimension(linear({{Time{0, 1}, 1}, {Time{10, 1}, 100}}), kLabel, EffectHostTiming{30, 1, 10});
    ASSERT_TRUE(out) << out.error().message();
    const auto steps = steps_of(*out);
    ASSERT_FALSE(steps.empty());
    EXPECT_LE(steps.back().first, 10u);
    EXPECT_EQ(steps.back().second, 4);  // 1 + 99 × 10/300 = 4.3
}

TEST(SteppedBlocks, RefusalsNameTheChannel) {
    struct Case {
        const char* name;
        bool mosaic;
        types::AnimatableValue<double> value;
        std::string expected;
    };
    const Case cases[] = {
        {"below one at validation", false, Static<double>{0.4},
         "Block Dissolve block dimension is invalid (clip c effect e): static value 0.4 is outside allowed range "
         "1..=32768"},
        {"above the largest block", false, Static<double>{40000},
         "Block Dissolve block dimension is invalid (clip c effect e): static value 40000 is outside allowed range "
         "1..=32768"},
        {"a mosaic count must be finite", true, Static<double>{std::nan("")},
         "Mosaic block count is invalid (clip c effect e): static value NaN is not finite"},
        {"keyframes must rise", true, linear({{Time{1, 1}, 3}, {Time{1, 1}, 4}}),
         "Mosaic block count is invalid (clip c effect e): keyframe 2 at 1s is not strictly increasing after 1s"},
    };
    for (const auto& c : cases) {
        const auto out = c.mosaic ? compile_mosaic_blocks(c.value, kLabel, k30fps)
                                  : compile_block_dissolve_dimension(c.value, kLabel, k30fps);
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error().message(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
