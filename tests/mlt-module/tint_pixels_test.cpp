#include "tint_pixels.hpp"

#include "pixel_formats.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace {

using Pixel = std::array<uint8_t, 4>;

Pixel tinted(Pixel pixel, const tavik_tint_parameters& parameters) {
    EXPECT_EQ(tavik_tint_rgba(pixel.data(), 1, 1, 4, &parameters), 0);
    return pixel;
}

TEST(TintPixels, WorkedValues) {
    struct Case {
        tavik_tint_parameters parameters;
        Pixel in;
        Pixel out;
    };
    const Case cases[] = {
        {{0, 0, 0, 255, 255, 255, 1.0}, {255, 0, 0, 9}, {76, 76, 76, 9}},            // luma grey
        {{255, 0, 0, 255, 0, 0, 1.0}, {10, 200, 30, 255}, {255, 0, 0, 255}},         // one colour
        {{0, 0, 0, 255, 255, 255, 0.5}, {200, 100, 0, 1}, {159, 109, 59, 1}},        // Y = 119
        {{0, 0, 0, 128, 128, 128, 1.0}, {255, 255, 255, 255}, {128, 128, 128, 255}}, // slope 0.501961
        {{10, 20, 30, 40, 50, 60, 0.0}, {1, 2, 3, 4}, {1, 2, 3, 4}},                 // amount 0 untouched
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tinted(c.in, c.parameters), c.out) << c.parameters.amount;
    }
}

// The depths differ by design: the 8-bit kernel rounds its slopes to six
// decimals and truncates twice on the coarse scale, so it may fall up to two
// codes below the deep result.
TEST(TintPixels, DeepKernelStaysWithinTwoCodesOfEightBit) {
    const tavik_tint_parameters settings[] = {
        {0, 0, 0, 255, 255, 255, 1.0}, {20, 40, 60, 200, 180, 250, 0.7}, {255, 128, 0, 0, 64, 255, 0.25}};
    std::vector<uint8_t> narrow;
    for (int v = 0; v < 256; v += 3) {
        narrow.insert(narrow.end(), {uint8_t(v), uint8_t(255 - v), uint8_t((v * 7) & 255), uint8_t(v)});
    }
    const int width = static_cast<int>(narrow.size() / 4);
    for (const tavik_tint_parameters& p : settings) {
        std::vector<uint8_t> eight = narrow;
        std::vector<uint16_t> deep(narrow.size());
        for (size_t i = 0; i < narrow.size(); ++i) {
            deep[i] = tavik::module::widen8(narrow[i]);
        }
        ASSERT_EQ(tavik_tint_rgba(eight.data(), width, 1, width * 4, &p), 0);
        ASSERT_EQ(tavik_tint_rgba64(deep.data(), width, 1, width * 8, &p), 0);
        for (size_t i = 0; i < narrow.size(); ++i) {
            EXPECT_LE(std::abs(int(tavik::module::narrow16(deep[i])) - int(eight[i])), 2) << i << " " << p.amount;
        }
    }
}

TEST(TintPixels, RefusesBadArgumentsWithoutTouchingPixels) {
    tavik_tint_parameters good{0, 0, 0, 255, 255, 255, 1.0};
    tavik_tint_parameters bad_amounts[] = {{0, 0, 0, 0, 0, 0, 1.5}, {0, 0, 0, 0, 0, 0, -0.1},
                                           {0, 0, 0, 0, 0, 0, std::numeric_limits<double>::quiet_NaN()}};
    uint8_t pixels[8] = {200, 10, 10, 255, 200, 10, 10, 255};
    uint16_t deep[8] = {};
    for (const auto& p : bad_amounts) {
        EXPECT_EQ(tavik_tint_rgba(pixels, 2, 1, 8, &p), 1);
        EXPECT_EQ(tavik_tint_validate(&p), 1);
    }
    EXPECT_EQ(tavik_tint_rgba(pixels, 2, 1, 7, &good), 1);  // stride below a row
    EXPECT_EQ(tavik_tint_rgba(pixels, 0, 1, 8, &good), 1);
    EXPECT_EQ(tavik_tint_rgba(nullptr, 2, 1, 8, &good), 1);
    EXPECT_EQ(tavik_tint_rgba(pixels, 2, 1, 8, nullptr), 1);
    EXPECT_EQ(tavik_tint_rgba64(deep, 2, 1, 17, &good), 1); // odd stride
    EXPECT_EQ(pixels[0], 200);
    tavik_tint_parameters negative_zero{0, 0, 0, 0, 0, 0, -0.0};
    EXPECT_TRUE(tavik_tint_is_identity(&negative_zero));
}

} // namespace
