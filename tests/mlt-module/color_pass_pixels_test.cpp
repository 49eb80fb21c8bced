#include "color_pass_pixels.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

using Pixel = std::array<uint8_t, 4>;

Pixel passed(Pixel pixel, double hue, double tolerance) {
    const tavik_color_pass_parameters block{hue, tolerance};
    EXPECT_EQ(tavik_color_pass_rgba(pixel.data(), 1, 1, 4, &block), 0);
    return pixel;
}

TEST(ColorPassPixels, WorkedValues) {
    EXPECT_EQ(passed({255, 0, 0, 9}, 0, 0), (Pixel{255, 0, 0, 9}));         // exact hue kept at tolerance 0
    EXPECT_EQ(passed({255, 0, 0, 9}, 1, 0), (Pixel{76, 76, 76, 9}));        // one degree off: grey
    EXPECT_EQ(passed({255, 0, 85, 1}, 10, 11.2), (Pixel{86, 86, 86, 1}));    // hue 340, target 10: d = 30
    EXPECT_EQ(passed({255, 43, 0, 1}, 350, 11.2), (Pixel{255, 43, 0, 1}));  // hue ~10, target 350: d = 20
    EXPECT_EQ(passed({255, 255, 255, 3}, 0, 99), (Pixel{255, 255, 255, 3})); // grey stays its own luma
    EXPECT_EQ(passed({10, 200, 30, 3}, 0, 100), (Pixel{10, 200, 30, 3}));   // tolerance 100 is the identity
    uint16_t white[4] = {65535, 65535, 65535, 1};
    const tavik_color_pass_parameters block{0, 0};
    ASSERT_EQ(tavik_color_pass_rgba64(white, 1, 1, 8, &block), 0);
    EXPECT_EQ(white[0], 65535);
}

TEST(ColorPassPixels, RefusesInvalidBlocks) {
    uint8_t pixel[4] = {1, 2, 3, 4};
    for (const tavik_color_pass_parameters block : {tavik_color_pass_parameters{361, 10},
                                                    tavik_color_pass_parameters{0, -1},
                                                    tavik_color_pass_parameters{0, 100.5}}) {
        EXPECT_EQ(tavik_color_pass_rgba(pixel, 1, 1, 4, &block), 1);
    }
    const tavik_color_pass_parameters good{0, 10};
    uint16_t deep[4] = {};
    EXPECT_EQ(tavik_color_pass_rgba64(deep, 1, 1, 7, &good), 1);
    EXPECT_EQ(pixel[0], 1);
}

} // namespace
