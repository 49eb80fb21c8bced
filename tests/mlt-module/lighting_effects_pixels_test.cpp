#include "lighting_effects_pixels.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace tavik::module::test {
namespace {

tavik_lighting_effects_parameters light(int type, double intensity, double ambient_level) {
    return {type, 0.5, 0.5, intensity, 255, 255, 255, 0.0, 0.5, 255, 255, 255, ambient_level, 1.0};
}

std::vector<uint16_t> grey(int w, int h, uint16_t value) {
    std::vector<uint16_t> out(static_cast<size_t>(w) * h * 4, value);
    for (size_t i = 3; i < out.size(); i += 4) out[i] = 65535;
    return out;
}

TEST(LightingEffectsPixels, UniformLightAndAmbient) {
    // Full uniform light without ambient keeps the picture.
    std::vector<uint16_t> image = grey(5, 3, 30000);
    auto p = light(2, 100, 0);
    ASSERT_EQ(tavik_lighting_effects_rgba64(image.data(), 5, 3, 40, image.data(), 40, &p), 0);
    EXPECT_EQ(image[0], 30000);
    // With full ambient too, it doubles, clamped at full scale.
    p.ambient_level = 100;
    ASSERT_EQ(tavik_lighting_effects_rgba64(image.data(), 5, 3, 40, image.data(), 40, &p), 0);
    EXPECT_EQ(image[0], 60000);
    ASSERT_EQ(tavik_lighting_effects_rgba64(image.data(), 5, 3, 40, image.data(), 40, &p), 0);
    EXPECT_EQ(image[0], 65535);
    EXPECT_EQ(image[3], 65535);
    // No radius: the ambient term alone, a quarter here.
    for (int type : {0, 1}) {
        std::vector<uint16_t> dim = grey(5, 3, 40000);
        auto q = light(type, 100, 25);
        q.distance = 0;
        ASSERT_EQ(tavik_lighting_effects_rgba64(dim.data(), 5, 3, 40, dim.data(), 40, &q), 0);
        EXPECT_EQ(dim[2 * 4 + 5 * 4], 10000) << type;
    }
    // A coloured ambient light scales each channel by its byte.
    std::vector<uint8_t> narrow = {200, 200, 200, 9};
    auto q = light(2, 0, 100);
    q.ambient_g = 0;
    q.ambient_b = 128;
    ASSERT_EQ(tavik_lighting_effects_rgba(narrow.data(), 1, 1, 4, narrow.data(), 4, &q), 0);
    EXPECT_EQ(narrow[0], 200);
    EXPECT_EQ(narrow[1], 0);
    EXPECT_EQ(narrow[2], 100);
    EXPECT_EQ(narrow[3], 9);
}

TEST(LightingEffectsPixels, SpotFollowsItsAngle) {
    // 101 x 101, radius 50: an upright spot reaches 30 pixels up and down
    // but only 25 to the sides.
    const int side = 101;
    auto p = light(0, 100, 0);
    p.angle = 90;
    p.distance = 50.0 / side;
    std::vector<uint16_t> image = grey(side, side, 20000);
    ASSERT_EQ(tavik_lighting_effects_rgba64(image.data(), side, side, side * 8, image.data(), side * 8, &p), 0);
    const auto at = [&](int x, int y) { return image[(static_cast<size_t>(y) * side + x) * 4]; };
    EXPECT_EQ(at(50, 50), 20000);
    EXPECT_GT(at(50, 80), 0);
    EXPECT_GT(at(50, 20), 0);
    EXPECT_EQ(at(80, 50), 0);
    EXPECT_EQ(at(25, 50), 0);
    EXPECT_GT(at(26, 50), 0);
    // An omni light is round.
    p.light_type = 1;
    image = grey(side, side, 20000);
    ASSERT_EQ(tavik_lighting_effects_rgba64(image.data(), side, side, side * 8, image.data(), side * 8, &p), 0);
    EXPECT_EQ(at(80, 50), at(50, 80));
    EXPECT_EQ(at(50, 0), 0);
}

TEST(LightingEffectsPixels, DepthsIdentityAndValidation) {
    auto p = light(0, 70, 30);
    p.angle = 33;
    p.center_x = 0.3;
    p.sample_aspect = 1.4;
    std::vector<uint8_t> narrow(40 * 30 * 4);
    for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<uint8_t>((i * 53) % 256);
    std::vector<uint16_t> wide(narrow.size());
    for (size_t i = 0; i < narrow.size(); ++i) wide[i] = static_cast<uint16_t>(narrow[i] * 257);
    ASSERT_EQ(tavik_lighting_effects_rgba(narrow.data(), 40, 30, 160, narrow.data(), 160, &p), 0);
    ASSERT_EQ(tavik_lighting_effects_rgba64(wide.data(), 40, 30, 320, wide.data(), 320, &p), 0);
    for (size_t i = 0; i < narrow.size(); ++i) ASSERT_LE(std::abs(narrow[i] - (wide[i] + 128) / 257), 1) << i;

    auto identity = light(1, 0, 100);
    EXPECT_NE(tavik_lighting_effects_is_identity(&identity), 0);
    identity.ambient_r = 254;
    EXPECT_EQ(tavik_lighting_effects_is_identity(&identity), 0);
    for (int type : {-1, 3}) {
        auto q = light(type, 50, 25);
        EXPECT_EQ(tavik_lighting_effects_validate(&q), 1) << type;
    }
    auto q = light(0, 50, 25);
    q.sample_aspect = 0;
    EXPECT_EQ(tavik_lighting_effects_validate(&q), 1);
    q = light(0, 50, 25);
    q.distance = 1.01;
    EXPECT_EQ(tavik_lighting_effects_context_new(4, 4, 0, &q), nullptr);
}

} // namespace
} // namespace tavik::module::test
