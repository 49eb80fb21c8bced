#include "color_wheels_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tavik::module::test {
namespace {

tavik_color_wheels_parameters neutral_wheels() { return {}; }

TEST(ColorWheelsPixels, WorkedValues) {
    auto block = neutral_wheels();
    block.midtone_brightness = 1.0;
    uint8_t grey[4] = {128, 128, 128, 7};
    ASSERT_EQ(tavik_color_wheels_rgba(grey, 1, 1, 4, &block), 0);
    EXPECT_EQ(grey[0], 255);
    EXPECT_EQ(grey[2], 255);
    EXPECT_EQ(grey[3], 7);

    block = neutral_wheels();
    block.shadow_saturation = 1.0;
    float shifts[9];
    ASSERT_EQ(tavik_color_wheels_shifts(&block, shifts), 0);
    EXPECT_EQ(shifts[0], 1.0f);
    EXPECT_EQ(shifts[1], -0.5f);
    EXPECT_EQ(shifts[2], -0.5f);
    for (int i = 3; i < 9; ++i) EXPECT_EQ(shifts[i], 0.0f) << i;
    // Black is all shadow: red gains 0.7, green and blue stay clamped at 0.
    uint8_t black[4] = {0, 0, 0, 255};
    ASSERT_EQ(tavik_color_wheels_rgba(black, 1, 1, 4, &block), 0);
    EXPECT_EQ(black[0], 178);
    EXPECT_EQ(black[1], 0);

    // The shifts are rounded to thousandths: 0.3 of a 120-degree wheel.
    block = neutral_wheels();
    block.highlight_hue = 120.0;
    block.highlight_saturation = 0.3;
    ASSERT_EQ(tavik_color_wheels_shifts(&block, shifts), 0);
    EXPECT_EQ(shifts[6], -0.15f);
    EXPECT_EQ(shifts[7], 0.3f);
    EXPECT_EQ(shifts[8], -0.15f);
}

std::vector<uint8_t> sweep8(int pixels) {
    std::vector<uint8_t> out(static_cast<size_t>(pixels) * 4);
    for (int i = 0; i < pixels; ++i) {
        out[i * 4] = static_cast<uint8_t>(i % 256);
        out[i * 4 + 1] = static_cast<uint8_t>((i * 7 + 31) % 256);
        out[i * 4 + 2] = static_cast<uint8_t>((i / 256 * 37 + i * 3) % 256);
        out[i * 4 + 3] = static_cast<uint8_t>(i % 251);
    }
    return out;
}

tavik_color_wheels_parameters graded(int linear) {
    return {20.0, 0.6, -0.2, 200.0, 0.4, 0.1, 310.0, 0.8, 0.05, linear};
}

TEST(ColorWheelsPixels, TableEqualsDirectKernelAndDepthsAgree) {
    for (int linear : {0, 1}) {
        const auto block = graded(linear);
        const std::unique_ptr<tavik_color_wheels_lut, decltype(&tavik_color_wheels_lut_free)> table(
            tavik_color_wheels_lut_new(&block), tavik_color_wheels_lut_free);
        ASSERT_NE(table, nullptr);
        EXPECT_NE(tavik_color_wheels_lut_matches(table.get(), &block), 0);
        std::vector<uint8_t> direct = sweep8(256 * 64);
        std::vector<uint8_t> looked_up = direct;
        ASSERT_EQ(tavik_color_wheels_rgba(direct.data(), 256, 64, 1024, &block), 0);
        ASSERT_EQ(tavik_color_wheels_rgba_lut(looked_up.data(), 256, 64, 1024, table.get()), 0);
        EXPECT_EQ(direct, looked_up) << linear;
    }
    // The 8-bit path truncates and weighs by a whole lightness index, the
    // 16-bit one rounds and weighs by the exact lightness: two codes apart.
    const auto block = graded(0);
    std::vector<uint8_t> narrow = sweep8(256 * 64);
    std::vector<uint16_t> wide(narrow.size());
    for (size_t i = 0; i < narrow.size(); ++i) wide[i] = static_cast<uint16_t>(narrow[i] * 257);
    ASSERT_EQ(tavik_color_wheels_rgba(narrow.data(), 256, 64, 1024, &block), 0);
    ASSERT_EQ(tavik_color_wheels_rgba64(wide.data(), 256, 64, 2048, &block), 0);
    for (size_t i = 0; i < narrow.size(); ++i) {
        ASSERT_LE(std::abs(narrow[i] - (wide[i] + 128) / 257), 2) << i;
    }
}

TEST(ColorWheelsPixels, InvalidAndIdentitySettings) {
    struct Case {
        double tavik_color_wheels_parameters::*field;
        double value;
    };
    const Case cases[] = {{&tavik_color_wheels_parameters::shadow_hue, 361.0},
                          {&tavik_color_wheels_parameters::midtone_saturation, 1.5},
                          {&tavik_color_wheels_parameters::highlight_brightness, -1.01},
                          {&tavik_color_wheels_parameters::highlight_hue, NAN}};
    for (const Case& c : cases) {
        auto block = graded(0);
        block.*c.field = c.value;
        EXPECT_EQ(tavik_color_wheels_prepare(&block), 1) << c.value;
        EXPECT_EQ(tavik_color_wheels_is_identity(&block), 0);
        EXPECT_EQ(tavik_color_wheels_lut_new(&block), nullptr);
        uint8_t px[4] = {1, 2, 3, 4};
        EXPECT_EQ(tavik_color_wheels_rgba(px, 1, 1, 4, &block), 1);
        EXPECT_EQ(px[0], 1);
    }
    // Hues alone change nothing, and the kernels leave the pixels alone.
    auto block = neutral_wheels();
    block.shadow_hue = 90.0;
    block.highlight_hue = 360.0;
    EXPECT_NE(tavik_color_wheels_is_identity(&block), 0);
    EXPECT_EQ(tavik_color_wheels_lut_new(&block), nullptr);
    uint16_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(tavik_color_wheels_rgba64(px, 1, 1, 8, &block), 0);
    EXPECT_EQ(px[0], 1);
    EXPECT_EQ(tavik_color_wheels_rgba64(px, 1, 1, 7, &block), 1);

    // A table answers only for the exact setting it was built from.
    const auto built = graded(0);
    tavik_color_wheels_lut* table = tavik_color_wheels_lut_new(&built);
    ASSERT_NE(table, nullptr);
    auto other = built;
    other.linear_working = 1;
    EXPECT_EQ(tavik_color_wheels_lut_matches(table, &other), 0);
    other = built;
    other.shadow_hue = std::nextafter(other.shadow_hue, 400.0);
    EXPECT_EQ(tavik_color_wheels_lut_matches(table, &other), 0);
    tavik_color_wheels_lut_free(table);
}

} // namespace
} // namespace tavik::module::test
