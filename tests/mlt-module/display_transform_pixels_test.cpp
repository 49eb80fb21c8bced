#include "display_transform_pixels.hpp"

#include "mlt-module/support/ffmpeg_rgba64.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

struct ZscaleCase {
    const char* name;
    int target;
    int input_linear;
    std::string chain;
};

TEST(DisplayTransformPixels, MatchesZscale) {
    const std::vector<ZscaleCase> cases = {
        {"linear to bt1886", 0, 1, "zscale=tin=linear:t=709:rin=full:r=full"},
        {"linear to srgb", 1, 1, "zscale=tin=linear:t=iec61966-2-1:rin=full:r=full"},
        {"linear to p3", 2, 1, "zscale=tin=linear:t=iec61966-2-1:pin=709:p=smpte432:rin=full:r=full"},
        {"bt1886 to srgb", 1, 0, "zscale=tin=709:t=iec61966-2-1:rin=full:r=full"},
        {"bt1886 to linear", 3, 0, "zscale=tin=709:t=linear:rin=full:r=full"},
    };
    constexpr int w = 64;
    constexpr int h = 32;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> ours = sweep_rgba64(w, h, 0, 65535);
        const std::vector<uint16_t> theirs = ffmpeg_rgba64(ours, w, h, c.chain);
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(tavik_display_transform_rgba64(ours.data(), w, h, w * 8, c.target, c.input_linear), 0);
        EXPECT_GE(psnr_rgb64(ours, theirs), 50.0);
    }
}

TEST(DisplayTransformPixels, WorkedValues) {
    // Linear 1.0 uses the last table entry; alpha is left alone.
    for (int target : {0, 1, 2}) {
        uint16_t px[4] = {65535, 65535, 65535, 77};
        ASSERT_EQ(tavik_display_transform_rgba64(px, 1, 1, 8, target, 1), 0);
        EXPECT_EQ(px[0], 65535) << target;
        EXPECT_EQ(px[3], 77);
    }
    // Scene-linear Rec.709 of linear input is the identity.
    std::vector<uint16_t> sweep = sweep_rgba64(16, 16, 0, 65535);
    const std::vector<uint16_t> before = sweep;
    ASSERT_EQ(tavik_display_transform_rgba64(sweep.data(), 16, 16, 128, 3, 1), 0);
    EXPECT_EQ(sweep, before);
    // ACEScg white stays white: the rows of the matrix sum to 1.
    uint16_t white[4] = {65535, 65535, 65535, 65535};
    ASSERT_EQ(tavik_display_transform_rgba64(white, 1, 1, 8, 4, 1), 0);
    EXPECT_NEAR(white[0], 65535, 2);
    EXPECT_NEAR(white[2], 65535, 2);
    // sRGB of linear 0.5 at 8 bits.
    uint8_t half[4] = {128, 0, 255, 9};
    ASSERT_EQ(tavik_display_transform_rgba(half, 1, 1, 4, 1, 1), 0);
    const float x = 128.0f / 255.0f;
    EXPECT_EQ(half[0], std::lround(255.0f * (1.055f * std::pow(x, 0.41666666f) - 0.055f)));
    EXPECT_EQ(half[1], 0);
    EXPECT_EQ(half[3], 9);
}

TEST(DisplayTransformPixels, EightBitFollowsSixteenBit) {
    for (int target = 0; target <= 5; ++target) {
        for (int input_linear : {0, 1}) {
            std::vector<uint8_t> a(256 * 4);
            std::vector<uint16_t> b(256 * 4);
            for (int i = 0; i < 1024; ++i) {
                a[i] = static_cast<uint8_t>((i * 37) % 256);
                b[i] = static_cast<uint16_t>(a[i] * 257);
            }
            ASSERT_EQ(tavik_display_transform_rgba(a.data(), 256, 1, 1024, target, input_linear), 0);
            ASSERT_EQ(tavik_display_transform_rgba64(b.data(), 256, 1, 2048, target, input_linear), 0);
            for (size_t i = 0; i < a.size(); ++i) {
                ASSERT_LE(std::abs(a[i] - (b[i] + 128) / 257), 1) << target << " " << input_linear << " " << i;
            }
        }
    }
}

TEST(DisplayTransformPixels, Refusals) {
    uint16_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(tavik_display_transform_rgba64(px, 1, 1, 8, 6, 0), 1);
    EXPECT_EQ(tavik_display_transform_rgba64(px, 1, 1, 8, -1, 0), 1);
    EXPECT_EQ(px[0], 1);
    const float* decode = nullptr;
    const uint16_t* encode = nullptr;
    EXPECT_EQ(tavik_display_transform_tables(6, &decode, &encode), 1);
    ASSERT_EQ(tavik_display_transform_tables(0, &decode, &encode), 0);
    EXPECT_EQ(encode[1048576], 65535);
    EXPECT_FLOAT_EQ(decode[65535], 1.0f);
    ASSERT_EQ(tavik_display_transform_tables(4, &decode, &encode), 0);
    EXPECT_EQ(encode, nullptr);
    EXPECT_EQ(tavik_display_target_is_scene_linear(3), 1);
    EXPECT_EQ(tavik_display_target_is_scene_linear(2), 0);
}

} // namespace
} // namespace tavik::module::test
