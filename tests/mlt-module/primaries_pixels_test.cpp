#include "primaries_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

tavik_primaries_parameters identity() {
    tavik_primaries_parameters block{};
    for (auto& range : block.ranges) {
        range = {0, 1, 0, 1};
    }
    for (double& gamma : block.gamma) {
        gamma = 1.0;
    }
    return block;
}

uint8_t red_after(const tavik_primaries_parameters& block, uint8_t red) {
    uint8_t pixel[4] = {red, 0, 0, 255};
    EXPECT_EQ(tavik_primaries_rgba(pixel, 1, 1, 4, &block), 0);
    return pixel[0];
}

TEST(PrimariesPixels, WorkedValues) {
    auto lifted = identity();
    lifted.ranges[0].in_min = 0.2;
    EXPECT_EQ(red_after(lifted, 51), 0);
    EXPECT_EQ(red_after(lifted, 204), 191); // truncate(153 * 255 / 204)

    auto step = identity();
    step.ranges[0].in_min = 0.5;
    step.ranges[0].in_max = 0.5;
    EXPECT_EQ(red_after(step, 127), 0);
    EXPECT_EQ(red_after(step, 128), 255);

    auto offset = identity();
    offset.offset[1] = 1.0;
    uint8_t pixel[4] = {10, 10, 100, 7};
    ASSERT_EQ(tavik_primaries_rgba(pixel, 1, 1, 4, &offset), 0);
    EXPECT_EQ(pixel[1], 188); // 10 + 178
    EXPECT_EQ(pixel[0], 10);
    EXPECT_EQ(pixel[3], 7);
}

TEST(PrimariesPixels, GammaModesDecideWhatIsIdentity) {
    auto unused = identity();
    unused.gamma[0] = 2.0;
    EXPECT_TRUE(tavik_primaries_is_identity(&unused)); // mode 0 ignores gammas
    auto luma = unused;
    luma.gamma_mode = 1;
    EXPECT_FALSE(tavik_primaries_is_identity(&luma));
    // Luma-only gamma brightens a grey without tinting it.
    uint8_t grey[4] = {100, 100, 100, 255};
    ASSERT_EQ(tavik_primaries_rgba(grey, 1, 1, 4, &luma), 0);
    EXPECT_GT(grey[0], 130);
    EXPECT_LE(std::abs(grey[0] - grey[1]), 1);
    EXPECT_LE(std::abs(grey[1] - grey[2]), 1);

    auto per_channel = identity();
    per_channel.gamma_mode = 2;
    per_channel.gamma[2] = 2.0;
    uint8_t pixel[4] = {64, 64, 64, 255};
    ASSERT_EQ(tavik_primaries_rgba(pixel, 1, 1, 4, &per_channel), 0);
    EXPECT_EQ(pixel[0], 64); // unit gamma in mode 2 is the identity table
    EXPECT_NEAR(pixel[2], 255 * std::sqrt(64 / 255.0), 3);
}

TEST(PrimariesPixels, SplineTablePassesThroughItsKnots) {
    const double x[5] = {0, 0.25, 0.5, 0.75, 1};
    const double y[5] = {0, 0.25, 0.5, 0.75, 1};
    uint8_t table[256];
    ASSERT_EQ(tavik_primaries_curve_lut8(x, y, table), 0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_LE(std::abs(table[i] - i), 1) << i; // a straight line stays one
    }
    const double unordered[5] = {0, 0.5, 0.25, 0.75, 1};
    EXPECT_EQ(tavik_primaries_curve_lut8(unordered, y, table), 1);
    const double outside[5] = {0, 0.25, 0.5, 0.75, 1.5};
    EXPECT_EQ(tavik_primaries_curve_lut8(outside, y, table), 1);
}

// The deep plan interpolates the 8-bit tables and rounds its luma round trip
// at 16-bit scale where the 8-bit plan rounds to whole codes twice, so the
// two may part by up to two codes.
TEST(PrimariesPixels, DeepPlanFollowsTheEightBitPlan) {
    auto block = identity();
    block.ranges[0] = {0.1, 0.9, 0.05, 0.95};
    block.ranges[2] = {0.8, 0.2, 0, 1};
    block.offset[1] = -0.2;
    block.gamma_mode = 1;
    block.gamma[0] = 1.6;
    std::vector<uint8_t> eight;
    std::vector<uint16_t> deep;
    for (int v = 0; v < 256; v += 3) {
        const uint8_t px[4] = {uint8_t(v), uint8_t((v * 5) & 255), uint8_t(255 - v), 9};
        for (uint8_t c : px) {
            eight.push_back(c);
            deep.push_back(static_cast<uint16_t>(c * 257));
        }
    }
    const int width = static_cast<int>(eight.size() / 4);
    ASSERT_EQ(tavik_primaries_rgba(eight.data(), width, 1, width * 4, &block), 0);
    ASSERT_EQ(tavik_primaries_rgba64(deep.data(), width, 1, width * 8, &block), 0);
    for (size_t i = 0; i < eight.size(); ++i) {
        EXPECT_LE(std::abs((deep[i] + 128) / 257 - eight[i]), 2) << i;
    }
}

TEST(PrimariesPixels, RefusesInvalidBlocksAndArguments) {
    auto bad_gamma = identity();
    bad_gamma.gamma[2] = 0.05;
    auto bad_mode = identity();
    bad_mode.gamma_mode = 3;
    auto bad_offset = identity();
    bad_offset.offset[0] = 1.5;
    for (const auto& block : {bad_gamma, bad_mode, bad_offset}) {
        EXPECT_EQ(tavik_primaries_validate(&block), 1);
        EXPECT_EQ(tavik_primaries_plan_new(&block, 0), nullptr);
    }
    auto good = identity();
    good.offset[0] = 0.1;
    tavik_primaries_plan* plan = tavik_primaries_plan_new(&good, 0);
    ASSERT_NE(plan, nullptr);
    uint16_t deep[4] = {};
    EXPECT_EQ(tavik_primaries_apply_rgba16(deep, 1, 1, 8, plan), 1); // no deep tables
    uint8_t pixel[4] = {};
    EXPECT_EQ(tavik_primaries_apply_rgba8(pixel, 1, 1, 3, plan), 1);
    tavik_primaries_plan_free(plan);
}

} // namespace
