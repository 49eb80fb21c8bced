#include "ultra_key_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavik::module::test {
namespace {

tavik_ultra_key_parameters defaults() {
    return {0, 255, 0, 0, 0, 45, 10, 50, 50, 10, 0, 0, 0, 50, 25, 50, 50, 50, 100, 0, 100};
}

// Keys a picture in 8-bit and returns it.
std::vector<uint8_t> keyed(std::vector<uint8_t> pixels, int width, int height, const tavik_ultra_key_parameters& p) {
    std::vector<uint16_t> scratch(tavik_ultra_key_scratch_elements(width, height));
    EXPECT_EQ(tavik_ultra_key_rgba(pixels.data(), width, height, width * 4, scratch.data(), scratch.size(), &p), 0);
    return pixels;
}

TEST(UltraKeyPixels, DerivedValuesAndTheKeyColour) {
    auto p = defaults();
    std::vector<uint8_t> image = {0, 255, 0, 255};
    std::vector<uint16_t> scratch(2);
    tavik_ultra_key_context c;
    ASSERT_EQ(tavik_ultra_key_context_init(&c, image.data(), 1, 1, 4, 0, scratch.data(), 2, &p), 0);
    EXPECT_NEAR(c.match_inner, 0.029, 1e-12);
    EXPECT_NEAR(c.match_outer, 0.535, 1e-12);
    EXPECT_EQ(c.transparency_scale, 1.0);
    EXPECT_EQ(c.hsl_identity, 1);
    EXPECT_EQ(c.matte_cleanup, 0);
    // The key colour itself is fully transparent with the defaults.
    EXPECT_EQ(keyed(image, 1, 1, p)[3], 0);
    // setting 3 keys like setting 0; a relaxed setting narrows the match.
    p.setting = 3;
    ASSERT_EQ(tavik_ultra_key_context_init(&c, image.data(), 1, 1, 4, 0, scratch.data(), 2, &p), 0);
    EXPECT_NEAR(c.match_outer, 0.535, 1e-12);
    p.setting = 1;
    ASSERT_EQ(tavik_ultra_key_context_init(&c, image.data(), 1, 1, 4, 0, scratch.data(), 2, &p), 0);
    EXPECT_NEAR(c.match_outer, 0.535 * 0.78, 1e-12);
    // A grey key has no chroma direction: spill changes nothing.
    p = defaults();
    p.key_red = p.key_green = p.key_blue = 128;
    p.spill = 100;
    ASSERT_EQ(tavik_ultra_key_context_init(&c, image.data(), 1, 1, 4, 0, scratch.data(), 2, &p), 0);
    EXPECT_EQ(c.spill_x, 0.0);
    EXPECT_EQ(c.spill_y, 0.0);
}

TEST(UltraKeyPixels, OutputModes) {
    const std::vector<uint8_t> two = {0, 255, 0, 200, 200, 30, 60, 100};
    auto p = defaults();
    const auto composite = keyed(two, 2, 1, p);
    EXPECT_EQ(composite[3], 0);
    EXPECT_EQ(composite[7], 100); // far from the key: matte 1, source alpha kept
    p.output = 1;
    const auto matte = keyed(two, 2, 1, p);
    EXPECT_EQ(matte[0], 0);
    EXPECT_EQ(matte[3], 255); // opaque grey matte whatever the source alpha
    EXPECT_EQ(matte[4], 255);
    EXPECT_EQ(matte[7], 255);
    p.output = 2;
    const auto colour = keyed(two, 2, 1, p);
    EXPECT_EQ(colour[3], 255);
    EXPECT_EQ(colour[7], 255);
}

// A single opaque pixel in a keyed row: the choke removes it, with a
// fractional radius the outer taps weigh less.
TEST(UltraKeyPixels, ChokeAndSoftenRadii) {
    std::vector<uint8_t> row(7 * 4, 0);
    for (int x = 0; x < 7; ++x) {
        row[x * 4 + 1] = 255;
        row[x * 4 + 3] = 255;
    }
    row[3 * 4] = 200; // one red-ish pixel in the green row
    row[3 * 4 + 1] = 30;
    auto p = defaults();
    p.output = 1;
    EXPECT_EQ(keyed(row, 7, 1, p)[3 * 4], 255);
    p.choke = 25; // radius 1: neighbours at full weight
    EXPECT_EQ(keyed(row, 7, 1, p)[3 * 4], 0);
    p.choke = 0;
    p.soften = 25; // box of three
    const auto soft = keyed(row, 7, 1, p);
    EXPECT_EQ(soft[3 * 4], 85);
    EXPECT_EQ(soft[2 * 4], 85);
    EXPECT_EQ(soft[0], 0);
    p.soften = 30; // radius 1.2: weights 0.2, 1, 1, 1, 0.2
    const auto wider = keyed(row, 7, 1, p);
    EXPECT_EQ(wider[1 * 4], std::lround(255 * 0.2 / 3.4));
    // The 16-bit kernel runs the same passes.
    std::vector<uint16_t> deep(row.size());
    for (size_t i = 0; i < row.size(); ++i) deep[i] = static_cast<uint16_t>(row[i] * 257);
    std::vector<uint16_t> scratch(tavik_ultra_key_scratch_elements(7, 1));
    ASSERT_EQ(tavik_ultra_key_rgba64(deep.data(), 7, 1, 56, scratch.data(), scratch.size(), &p), 0);
    for (size_t i = 0; i < row.size(); ++i) EXPECT_LE(std::abs((deep[i] + 128) / 257 - wider[i]), 1) << i;
}

TEST(UltraKeyPixels, SpillDesaturateAndHueRotation) {
    // A green-tinted colour inside the spill range: spill pulls its green
    // toward the luma (no desaturation or luma restore to blur the view).
    const std::vector<uint8_t> tinted = {60, 200, 70, 255};
    auto p = defaults();
    p.output = 2;
    p.spill_range = 100;
    p.luma = 0;
    p.desaturate = 0;
    p.spill = 0;
    const auto kept = keyed(tinted, 1, 1, p);
    p.spill = 100;
    const auto despilled = keyed(tinted, 1, 1, p);
    EXPECT_EQ(kept[1], 200);
    EXPECT_LT(despilled[1], 180);
    EXPECT_GT(despilled[0], 60);
    // Half a turn of hue swaps a far red for cyan.
    const std::vector<uint8_t> red = {255, 0, 0, 255};
    p = defaults();
    p.hue = 180;
    const auto turned = keyed(red, 1, 1, p);
    EXPECT_EQ(turned[0], 0);
    EXPECT_EQ(turned[1], 255);
    EXPECT_EQ(turned[2], 255);
}

TEST(UltraKeyPixels, Validation) {
    struct Case {
        double tavik_ultra_key_parameters::*field;
        double value;
    };
    const Case cases[] = {{&tavik_ultra_key_parameters::transparency, 100.5},
                          {&tavik_ultra_key_parameters::desaturate, 51},
                          {&tavik_ultra_key_parameters::saturation, 201},
                          {&tavik_ultra_key_parameters::hue, -180.5},
                          {&tavik_ultra_key_parameters::choke, -1},
                          {&tavik_ultra_key_parameters::spill, NAN}};
    for (const Case& c : cases) {
        auto p = defaults();
        p.*c.field = c.value;
        EXPECT_EQ(tavik_ultra_key_validate(&p), 1) << c.value;
    }
    auto p = defaults();
    p.choke = -0.0;
    EXPECT_EQ(tavik_ultra_key_validate(&p), 0);
    p.output = 3;
    EXPECT_EQ(tavik_ultra_key_validate(&p), 1);
    p = defaults();
    std::vector<uint8_t> image(16);
    std::vector<uint16_t> scratch(7);
    tavik_ultra_key_context c;
    EXPECT_EQ(tavik_ultra_key_context_init(&c, image.data(), 2, 2, 8, 0, scratch.data(), 7, &p), 1);
    EXPECT_EQ(tavik_ultra_key_context_init(&c, image.data(), 2, 2, 7, 0, scratch.data(), 8, &p), 1);
    ASSERT_EQ(tavik_ultra_key_context_init(&c, image.data(), 2, 2, 8, 0, scratch.data(), 8, &p), 0);
    EXPECT_EQ(tavik_ultra_key_process_rows(&c, 6, 0, 1), 1);
    EXPECT_EQ(tavik_ultra_key_process_rows(&c, 0, 1, 2), 1);
    EXPECT_EQ(tavik_ultra_key_scratch_elements(0, 5), 0u);
}

} // namespace
} // namespace tavik::module::test
