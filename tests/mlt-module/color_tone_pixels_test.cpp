#include "color_tone_pixels.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

std::vector<uint8_t> table8(tavik_color_tone_parameters p) {
    std::vector<uint8_t> table(256);
    EXPECT_EQ(tavik_color_tone_build_rgba8_lut(table.data(), &p), 0);
    return table;
}

TEST(ColorTonePixels, WorkedValues) {
    EXPECT_EQ(table8({0, 0, 0, 100})[0], 38);     // y0 = 0.15
    EXPECT_EQ(table8({0, 0, 0, -100})[0], 0);     // clamped at 0
    EXPECT_EQ(table8({0, 0, -100, 0})[255], 216); // y4 = 0.85
    const auto shadows = table8({0, 100, 0, 0});
    EXPECT_EQ(shadows[127], 127); // the segment starting at mid-grey begins at 0.5
    EXPECT_GT(shadows[63], 100);  // y1 = 0.45
    const auto flat = table8({0, 0, 0, 0});
    for (int i = 0; i < 256; ++i) {
        EXPECT_LE(std::abs(flat[i] - i), 1) << i;
    }
}

TEST(ColorTonePixels, TableDoesNotDependOnTheCallersRoundingMode) {
    const tavik_color_tone_parameters p{37, -12, 55, 20};
    const auto nearest = table8(p);
    const int saved = std::fegetround();
    std::fesetround(FE_DOWNWARD);
    std::vector<uint16_t> deep(65536);
    const auto downward = table8(p);
    EXPECT_EQ(tavik_color_tone_build_rgba16_lut(deep.data(), &p), 0);
    EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    std::fesetround(saved);
    EXPECT_EQ(nearest, downward);
    for (int i = 0; i < 256; ++i) {
        EXPECT_LE(std::abs((deep[i * 257] + 128) / 257 - nearest[i]), 1) << i;
    }
}

TEST(ColorTonePixels, RefusesOutOfRangeValues) {
    const tavik_color_tone_parameters bad[] = {{100.0001, 0, 0, 0}, {0, std::nan(""), 0, 0}, {0, 0, 0, -101}};
    uint8_t pixel[4] = {1, 2, 3, 4};
    for (const auto& p : bad) {
        EXPECT_EQ(tavik_color_tone_validate(&p), 1);
        EXPECT_EQ(tavik_color_tone_rgba(pixel, 1, 1, 4, &p), 1);
    }
    EXPECT_EQ(pixel[0], 1);
    uint8_t table[256] = {};
    EXPECT_EQ(tavik_color_tone_apply_rgba8(pixel, 1, 1, 3, table), 1);
    uint16_t deep[4] = {};
    EXPECT_EQ(tavik_color_tone_apply_rgba16(deep, 1, 1, 9, nullptr), 1);
}

} // namespace
