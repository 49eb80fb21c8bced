#include "channel_mixer_pixels.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

using Pixel = std::array<uint8_t, 4>;

TEST(ChannelMixerPixels, WorkedValues) {
    struct Case {
        tavik_channel_mixer_parameters weights;
        Pixel in;
        Pixel out;
    };
    const Case cases[] = {
        {{0, 1, 0}, {10, 200, 30, 40}, {200, 200, 30, 40}},  // red copies green
        {{2, 0, 0}, {200, 1, 2, 3}, {255, 1, 2, 3}},         // clipped high
        {{1, 0, -2}, {0, 0, 255, 255}, {0, 0, 255, 255}},    // clipped low
        {{0.5, 0.25, 0}, {3, 1, 0, 0}, {2, 1, 0, 0}},         // 1.75 rounds to 2
    };
    for (const Case& c : cases) {
        Pixel pixel = c.in;
        ASSERT_EQ(tavik_channel_mixer_rgba(pixel.data(), 1, 1, 4, &c.weights), 0);
        EXPECT_EQ(pixel, c.out);
    }
}

TEST(ChannelMixerPixels, DeepKernelMatchesEightBitOnWidenedCodes) {
    const tavik_channel_mixer_parameters weights{0.6, 0.3, -0.2};
    for (int v = 0; v < 256; v += 5) {
        uint8_t eight[4] = {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2), 7};
        uint16_t deep[4] = {uint16_t(eight[0] * 257), uint16_t(eight[1] * 257), uint16_t(eight[2] * 257), 7};
        ASSERT_EQ(tavik_channel_mixer_rgba(eight, 1, 1, 4, &weights), 0);
        ASSERT_EQ(tavik_channel_mixer_rgba64(deep, 1, 1, 8, &weights), 0);
        EXPECT_LE(std::abs((deep[0] + 128) / 257 - eight[0]), 1) << v;
        EXPECT_EQ(deep[1], (255 - v) * 257);
    }
}

TEST(ChannelMixerPixels, RefusesWeightsBeyondTwo) {
    const tavik_channel_mixer_parameters bad[] = {
        {2.0000001, 0, 0}, {0, -2.5, 0}, {0, 0, std::numeric_limits<double>::infinity()}};
    uint8_t pixel[4] = {1, 2, 3, 4};
    for (const auto& weights : bad) {
        EXPECT_EQ(tavik_channel_mixer_validate(&weights), 1);
        EXPECT_EQ(tavik_channel_mixer_rgba(pixel, 1, 1, 4, &weights), 1);
    }
    EXPECT_EQ(pixel[0], 1);
    const tavik_channel_mixer_parameters identity{1, 0, 0};
    EXPECT_TRUE(tavik_channel_mixer_is_identity(&identity));
    EXPECT_EQ(tavik_channel_mixer_rgba(pixel, 1, 1, 3, &identity), 1);
}

} // namespace
