#include "levels_pixels.hpp"
#include "pixel_formats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <cstdlib>
#include <vector>

namespace tavik::module {
namespace {

constexpr tavik_levels_parameters kIdentity{0, 255, 1, 0, 255};

std::vector<uint8_t> all_codes8() {
    std::vector<uint8_t> pixels(256 * 4);
    for (int v = 0; v < 256; ++v) {
        pixels[v * 4 + 0] = static_cast<uint8_t>(v);
        pixels[v * 4 + 1] = static_cast<uint8_t>(v);
        pixels[v * 4 + 2] = static_cast<uint8_t>(v);
        pixels[v * 4 + 3] = static_cast<uint8_t>(255 - v);
    }
    return pixels;
}

std::vector<uint16_t> widened(const std::vector<uint8_t>& pixels8) {
    std::vector<uint16_t> pixels(pixels8.size());
    for (size_t i = 0; i < pixels8.size(); ++i) {
        pixels[i] = widen8(pixels8[i]);
    }
    return pixels;
}

TEST(LevelsPixels, SixteenBitKernelNarrowedStaysWithinOneOfEightBit) {
    const tavik_levels_parameters cases[] = {
        {16, 235, 1, 0, 255}, {0, 255, 2.2, 0, 255}, {30, 200, 0.45, 20, 240},
        {255, 0, 1, 0, 255},  {10, 10, 1, 5, 250},   {0, 254, 1, 0, 255},
    };
    for (const auto& block : cases) {
        auto pixels8 = all_codes8();
        auto pixels16 = widened(pixels8);
        ASSERT_EQ(tavik_levels_rgba(pixels8.data(), 256, 1, 256 * 4, &block), 0);
        ASSERT_EQ(tavik_levels_rgba64(pixels16.data(), 256, 1, 256 * 8, &block), 0);
        for (size_t i = 0; i < pixels8.size(); ++i) {
            EXPECT_LE(std::abs(int{narrow16(pixels16[i])} - int{pixels8[i]}), 1)
                << "code " << i / 4 << " gamma " << block.gamma;
        }
        for (int v = 0; v < 256; ++v) {
            EXPECT_EQ(pixels8[v * 4 + 3], 255 - v) << "alpha is not levelled";
        }
    }
}

TEST(LevelsPixels, CurveEdgeCases) {
    // A collapsed input range: at and below the point goes to output black.
    {
        const tavik_levels_parameters block{10, 10, 1, 20, 200};
        auto pixels = all_codes8();
        ASSERT_EQ(tavik_levels_rgba(pixels.data(), 256, 1, 256 * 4, &block), 0);
        EXPECT_EQ(pixels[10 * 4], 20);
        EXPECT_EQ(pixels[0], 20);
        EXPECT_EQ(pixels[11 * 4], 200);
        EXPECT_EQ(pixels[255 * 4], 200);
    }
    // A reversed input range inverts.
    {
        const tavik_levels_parameters block{255, 0, 1, 0, 255};
        auto pixels = all_codes8();
        ASSERT_EQ(tavik_levels_rgba(pixels.data(), 256, 1, 256 * 4, &block), 0);
        EXPECT_EQ(pixels[0], 255);
        EXPECT_EQ(pixels[255 * 4], 0);
    }
    // 16-bit: everything at or above 254 * 257 reaches full scale.
    {
        const tavik_levels_parameters block{0, 254, 1, 0, 255};
        std::vector<uint16_t> tables(3 * 65536);
        const tavik_levels_parameters blocks[3] = {block, block, block};
        ASSERT_EQ(tavik_levels_build_tables16(blocks, tables.data()), 0);
        for (int j = 254 * 257; j < 65536; ++j) {
            ASSERT_EQ(tables[j], 65535) << j;
        }
        EXPECT_LT(tables[254 * 257 - 1], 65535);
    }
}

TEST(LevelsPixels, ValidationAndArgumentRefusals) {
    const tavik_levels_parameters bad_gamma{0, 255, 0.05, 0, 255};
    const tavik_levels_parameters bad_white{0, 255, 1, 0, 256};
    const tavik_levels_parameters bad_nan{0, 255, std::nan(""), 0, 255};
    const tavik_levels_parameters negative_zero{-0.0, 255, 1, 0, 255};
    for (const auto* block : {&bad_gamma, &bad_white, &bad_nan}) {
        const tavik_levels_parameters blocks[3] = {*block, kIdentity, kIdentity};
        EXPECT_EQ(tavik_levels_validate_channels(blocks), 1);
        EXPECT_EQ(tavik_levels_is_identity(block), 0);
    }
    EXPECT_EQ(tavik_levels_is_identity(&negative_zero), 1);
    EXPECT_EQ(tavik_levels_is_identity(nullptr), 0);
    EXPECT_EQ(tavik_levels_validate_channels(nullptr), 1);

    uint8_t pixel8[8] = {};
    uint16_t pixel16[8] = {};
    const tavik_levels_parameters change{10, 200, 1, 0, 255};
    EXPECT_EQ(tavik_levels_rgba(pixel8, 2, 1, 7, &change), 1);                 // stride below width * 4
    EXPECT_EQ(tavik_levels_rgba(pixel8, kMaxWidthRgba + 1, 1, 0x7fffffff, &change), 1);
    EXPECT_EQ(tavik_levels_rgba(nullptr, 1, 1, 4, &change), 1);
    EXPECT_EQ(tavik_levels_rgba(pixel8, 1, 0, 4, &change), 1);
    EXPECT_EQ(tavik_levels_rgba64(pixel16, 1, 1, 9, &change), 1);              // odd stride
    EXPECT_EQ(tavik_levels_rgba64(pixel16, 2, 1, 8, &change), 1);              // stride below width * 8
    EXPECT_EQ(tavik_levels_rgba64(pixel16, kMaxWidthRgba64 + 1, 1, 0x7ffffffe, &change), 1);
    EXPECT_EQ(tavik_levels_rgba(pixel8, 1, 1, 4, &bad_gamma), 1);
}

TEST(LevelsPixels, PerChannelBlocksTouchOnlyTheirChannel) {
    const tavik_levels_parameters blue{0, 255, 2, 0, 255};
    const tavik_levels_parameters blocks[3] = {kIdentity, kIdentity, blue};
    auto pixels = all_codes8();
    ASSERT_EQ(tavik_levels_rgba_channels(pixels.data(), 256, 1, 256 * 4, blocks), 0);
    EXPECT_EQ(pixels[64 * 4 + 0], 64);
    EXPECT_EQ(pixels[64 * 4 + 1], 64);
    EXPECT_GT(pixels[64 * 4 + 2], 64);
}

// The GPU's levels table: one table when the channels agree, three when
// they do not, each equal to the CPU's 16-bit tables; rebuilt only when the
// blocks change, and a refused build keeps what was there.
TEST(LevelsPixels, PackedGpuTableFollowsTheBlocks) {
    const tavik_levels_parameters same[3] = {{10, 200, 0.8, 5, 250}, {10, 200, 0.8, 5, 250}, {10, 200, 0.8, 5, 250}};
    std::vector<uint16_t> tables(3 * 65536);
    ASSERT_EQ(tavik_levels_build_tables16(same, tables.data()), 0);
    const std::span<const uint16_t> one = gpu_effects::levels_lut16(same);
    ASSERT_EQ(one.size(), 65536u);
    EXPECT_TRUE(std::equal(one.begin(), one.end(), tables.begin()));
    EXPECT_EQ(gpu_effects::levels_lut16(same).data(), one.data()) << "same blocks, same table";

    const tavik_levels_parameters blue_only[3] = {kIdentity, kIdentity, {0, 255, 2, 0, 255}};
    ASSERT_EQ(tavik_levels_build_tables16(blue_only, tables.data()), 0);
    const std::span<const uint16_t> three = gpu_effects::levels_lut16(blue_only);
    ASSERT_EQ(three.size(), 3u * 65536u);
    EXPECT_TRUE(std::equal(three.begin(), three.end(), tables.begin()));
    EXPECT_EQ(three[40000], 40000) << "red is the identity";

    const tavik_levels_parameters bad[3] = {kIdentity, kIdentity, {0, 255, 0.05, 0, 255}};
    EXPECT_TRUE(gpu_effects::levels_lut16(bad).empty());
    EXPECT_TRUE(gpu_effects::levels_lut16(nullptr).empty());
    EXPECT_EQ(gpu_effects::levels_lut16(blue_only).data(), three.data()) << "the kept table survives a refusal";
}

TEST(PixelFormats, WorkingFormatChoice) {
    const std::pair<int, int> requests[] = {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {7, 10}, {8, 10}, {9, 10}, {10, 10}};
    for (const auto& [requested, working] : requests) {
        EXPECT_EQ(working_format_for(requested), working) << requested;
        // MLT 7.12 cannot carry rgba64: every image handed to it is rgba.
        EXPECT_EQ(mlt_working_format_for(requested), kMltHasRgba64 ? working : kFormatRgba) << requested;
    }
    EXPECT_EQ(max_width_for(kFormatRgba), 536870911);
    EXPECT_EQ(max_width_for(kFormatRgba64), 268435455);
    for (int v = 0; v < 65536; ++v) {
        ASSERT_EQ(narrow16(static_cast<uint16_t>(v)), (v + 128) / 257) << v;
    }
}

} // namespace
} // namespace tavik::module
