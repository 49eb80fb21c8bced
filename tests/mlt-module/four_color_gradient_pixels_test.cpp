#include "four_color_gradient_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace tavik::module::test {
namespace {

tavik_four_color_gradient_parameters gradient_defaults() {
    return {{0.25, 0.75, 0.25, 0.75},
            {0.25, 0.25, 0.75, 0.75},
            {{255, 0, 0}, {255, 255, 0}, {0, 0, 255}, {0, 255, 0}},
            50,
            0,
            100,
            0};
}

std::vector<uint8_t> filled(int w, int h, uint8_t value, uint8_t alpha) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, value);
    for (size_t i = 3; i < out.size(); i += 4) out[i] = alpha;
    return out;
}

// The gradient's colour at a pixel, by the formula, without jitter.
double expected(const tavik_four_color_gradient_parameters& p, int w, int h, int j, int i, int c) {
    const double e = double(w) / h;
    const double u = (j + 0.5) / w * e;
    const double v = (i + 0.5) / h;
    const double s = 0.015 + 0.003 * p.blend;
    double total = 0;
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
        const double dx = u - e * p.point_x[k];
        const double dy = v - p.point_y[k];
        const double weight = 1 / (s * s + dy * dy + dx * dx);
        total += weight;
        sum += weight * p.color[k][c] / 255;
    }
    return sum / total;
}

TEST(FourColorGradientPixels, OpaqueNormalShowsTheGradientAlone) {
    const int w = 64;
    const int h = 36;
    auto p = gradient_defaults();
    std::vector<uint8_t> image = filled(w, h, 90, 255);
    ASSERT_EQ(tavik_four_color_gradient_rgba(image.data(), w, h, w * 4, &p, 1.0), 0);
    for (const auto& [j, i] : {std::pair{16, 9}, std::pair{48, 9}, std::pair{16, 27}, std::pair{48, 27}, std::pair{31, 17}}) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(image[(i * w + j) * 4 + c], std::floor(expected(p, w, h, j, i, c) * 255 + 0.5)) << j << "," << i;
        }
    }
    // Each quadrant centre is dominated by its own point's colour.
    const uint8_t* red = &image[(9 * w + 16) * 4];
    const uint8_t* blue = &image[(27 * w + 16) * 4];
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 60);
    EXPECT_GT(blue[2], 200);
    EXPECT_LT(blue[0], 60);
}

TEST(FourColorGradientPixels, TransparentPicturesTakeTheGradientAtItsOpacity) {
    auto p = gradient_defaults();
    p.opacity = 40;
    std::vector<uint8_t> clear = filled(8, 8, 0, 0);
    ASSERT_EQ(tavik_four_color_gradient_rgba(clear.data(), 8, 8, 32, &p, 1.0), 0);
    EXPECT_EQ(clear[3], 102);
    EXPECT_EQ(clear[0], std::floor(expected(p, 8, 8, 0, 0, 0) * 255 + 0.5));
    // A screen blend over white stays white.
    p = gradient_defaults();
    p.blending_mode = 10;
    std::vector<uint8_t> white = filled(8, 8, 255, 255);
    ASSERT_EQ(tavik_four_color_gradient_rgba(white.data(), 8, 8, 32, &p, 1.0), 0);
    for (uint8_t v : white) ASSERT_EQ(v, 255);
}

TEST(FourColorGradientPixels, JitterDependsOnlyOnPosition) {
    auto p = gradient_defaults();
    p.jitter = 100;
    std::vector<uint8_t> first = filled(16, 16, 0, 255);
    std::vector<uint8_t> second = first;
    std::vector<uint8_t> plain = first;
    ASSERT_EQ(tavik_four_color_gradient_rgba(first.data(), 16, 16, 64, &p, 1.0), 0);
    ASSERT_EQ(tavik_four_color_gradient_rgba_rows(second.data(), 16, 16, 64, 8, 8, &p, 1.0), 0);
    ASSERT_EQ(tavik_four_color_gradient_rgba_rows(second.data(), 16, 16, 64, 0, 8, &p, 1.0), 0);
    EXPECT_EQ(first, second);
    auto smooth = gradient_defaults();
    ASSERT_EQ(tavik_four_color_gradient_rgba(plain.data(), 16, 16, 64, &smooth, 1.0), 0);
    int differing = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_LE(std::abs(first[i] - plain[i]), 2) << i; // at most half of 4/255 either way
        differing += first[i] != plain[i];
    }
    EXPECT_GT(differing, 100);
}

TEST(FourColorGradientPixels, DepthsAgreeAndValidation) {
    auto p = gradient_defaults();
    p.opacity = 70;
    p.blending_mode = 3;
    p.point_x[2] = 0.1;
    std::vector<uint8_t> narrow(32 * 20 * 4);
    for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<uint8_t>((i * 71) % 256);
    std::vector<uint16_t> wide(narrow.size());
    for (size_t i = 0; i < narrow.size(); ++i) wide[i] = static_cast<uint16_t>(narrow[i] * 257);
    ASSERT_EQ(tavik_four_color_gradient_rgba(narrow.data(), 32, 20, 128, &p, 1.2), 0);
    ASSERT_EQ(tavik_four_color_gradient_rgba64(wide.data(), 32, 20, 256, &p, 1.2), 0);
    for (size_t i = 0; i < narrow.size(); ++i) ASSERT_LE(std::abs(narrow[i] - (wide[i] + 128) / 257), 1) << i;

    p = gradient_defaults();
    p.opacity = 0;
    EXPECT_NE(tavik_four_color_gradient_is_identity(&p, 1.0), 0);
    p = gradient_defaults();
    p.blending_mode = 23;
    EXPECT_EQ(tavik_four_color_gradient_validate(&p, 1.0), 1);
    p = gradient_defaults();
    p.color[3][1] = 256;
    EXPECT_EQ(tavik_four_color_gradient_validate(&p, 1.0), 1);
    p = gradient_defaults();
    EXPECT_EQ(tavik_four_color_gradient_validate(&p, 0.0), 1);
    EXPECT_EQ(tavik_four_color_gradient_rgba_rows(narrow.data(), 32, 20, 128, 15, 6, &p, 1.0), 1);
}

} // namespace
} // namespace tavik::module::test
