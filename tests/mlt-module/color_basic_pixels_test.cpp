#include "color_basic_pixels.hpp"

#include "mlt-module/support/ffmpeg_rgba64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik::module::test {
namespace {

tavik_color_basic_parameters defaults() { return {0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0}; }

TEST(ColorBasicPixels, WorkedValues) {
    auto block = defaults();
    block.contrast = 0.0;
    uint8_t narrow[4] = {0, 77, 255, 9};
    ASSERT_EQ(tavik_color_basic_rgba(narrow, 1, 1, 4, &block), 0);
    EXPECT_EQ(narrow[0], 191);
    EXPECT_EQ(narrow[2], 191);
    EXPECT_EQ(narrow[3], 9);
    uint16_t wide[4] = {0, 30000, 65535, 9};
    ASSERT_EQ(tavik_color_basic_rgba64(wide, 1, 1, 8, &block), 0);
    EXPECT_EQ(wide[0], 49096);
    EXPECT_EQ(wide[1], 49096);

    block = defaults();
    block.linear_working = 1;
    block.exposure = 1.0;
    uint8_t linear[4] = {128, 64, 0, 1};
    ASSERT_EQ(tavik_color_basic_rgba(linear, 1, 1, 4, &block), 0);
    EXPECT_EQ(linear[0], 255);
    EXPECT_EQ(linear[1], 128);

    block = defaults();
    block.temperature = 1.0;
    const tavik_color_basic_transform m = tavik_color_basic_make_transform(&block);
    const float n = 0.2126f * 2.3f + 0.7152f + 0.0722f / 2.3f;
    EXPECT_NEAR(m.gain_r, 2.3f / n, 1e-5f);
    EXPECT_NEAR(m.gain_b, 1.0f / (2.3f * n), 1e-5f);
    EXPECT_NEAR(0.2126f * m.gain_r + 0.7152f * m.gain_g + 0.0722f * m.gain_b, 1.0f, 1e-6f);
}

// The 16-bit encode is exact: it equals round(65535 x^(1/2.4)) everywhere.
TEST(ColorBasicPixels, SixteenBitEncodeIsExact) {
    auto block = defaults();
    block.linear_working = 0;
    block.brightness = 0.0;
    block.contrast = 1.0;
    block.exposure = 0.5;
    std::vector<uint16_t> sweep = sweep_rgba64(128, 64, 0, 65535);
    std::vector<uint16_t> ours = sweep;
    ASSERT_EQ(tavik_color_basic_rgba64(ours.data(), 128, 64, 128 * 8, &block), 0);
    // The same steps in the same single-precision order, encoded with a
    // power function per value.
    const tavik_color_basic_transform m = tavik_color_basic_make_transform(&block);
    const float* decode = tavik_color_basic_decode_table();
    ASSERT_NE(decode, nullptr);
    const float gains[3] = {m.gain_r, m.gain_g, m.gain_b};
    for (size_t px = 0; px < sweep.size(); px += 4) {
        float c[3];
        for (int k = 0; k < 3; ++k) {
            c[k] = (m.exposure_gain * decode[sweep[px + k]] + m.brightness - 0.5f) * m.contrast + 0.5f;
        }
        const float y = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
        for (int k = 0; k < 3; ++k) {
            const float v = std::clamp(gains[k] * (y + (c[k] - y) * m.saturation), 0.0f, 1.0f);
            ASSERT_EQ(ours[px + k], std::lround(65535.0f * std::pow(v, 0.41666666f))) << px << " " << k;
        }
    }
}

TEST(ColorBasicPixels, EightBitFollowsSixteenBit) {
    auto block = defaults();
    block.exposure = -0.7;
    block.saturation = 1.6;
    block.temperature = 0.3;
    block.tint = -0.4;
    block.brightness = 0.05;
    block.contrast = 1.2;
    std::vector<uint8_t> a(256 * 4);
    std::vector<uint16_t> b(256 * 4);
    for (int i = 0; i < 1024; ++i) {
        a[i] = static_cast<uint8_t>((i * 37) % 256);
        b[i] = static_cast<uint16_t>(a[i] * 257);
    }
    ASSERT_EQ(tavik_color_basic_rgba(a.data(), 256, 1, 1024, &block), 0);
    ASSERT_EQ(tavik_color_basic_rgba64(b.data(), 256, 1, 2048, &block), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_LE(std::abs(a[i] - (b[i] + 128) / 257), 1) << i;
    }
}

TEST(ColorBasicPixels, ExposureMatchesFfmpeg) {
    auto block = defaults();
    block.linear_working = 1;
    block.exposure = 0.5;
    std::vector<uint16_t> ours = sweep_rgba64(64, 32, 0, 65535);
    const std::vector<uint16_t> theirs = ffmpeg_rgba64(ours, 64, 32, "format=gbrpf32le,exposure=exposure=0.5");
    ASSERT_FALSE(theirs.empty());
    ASSERT_EQ(tavik_color_basic_rgba64(ours.data(), 64, 32, 64 * 8, &block), 0);
    EXPECT_GE(psnr_rgb64(ours, theirs), 30.0);
}

TEST(ColorBasicPixels, Validation) {
    struct Case {
        double tavik_color_basic_parameters::*field;
        double value;
    };
    const Case cases[] = {
        {&tavik_color_basic_parameters::contrast, -0.1}, {&tavik_color_basic_parameters::exposure, 4.5},
        {&tavik_color_basic_parameters::brightness, NAN}, {&tavik_color_basic_parameters::saturation, 2.1},
        {&tavik_color_basic_parameters::tint, -1.5},
    };
    for (const auto& c : cases) {
        auto block = defaults();
        block.*c.field = c.value;
        EXPECT_EQ(tavik_color_basic_prepare(&block), 1) << c.value;
        EXPECT_EQ(tavik_color_basic_is_identity(&block), 0);
        uint8_t px[4] = {1, 2, 3, 4};
        EXPECT_EQ(tavik_color_basic_rgba(px, 1, 1, 4, &block), 1);
        EXPECT_EQ(px[0], 1);
    }
    auto negative_zero = defaults();
    negative_zero.contrast = -0.0;
    EXPECT_EQ(tavik_color_basic_prepare(&negative_zero), 0);
    auto identity = defaults();
    identity.linear_working = 1;
    EXPECT_EQ(tavik_color_basic_is_identity(&identity), 1);
    uint16_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(tavik_color_basic_rgba64(px, 1, 1, 7, &identity), 1);
}

} // namespace
} // namespace tavik::module::test
