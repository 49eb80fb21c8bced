#include "drop_shadow_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace tavik::module::test {
namespace {

tavik_drop_shadow_parameters shadow(double direction, double distance, double softness, double opacity) {
    return {direction, distance, softness, opacity, 10, 20, 30, 0, 0};
}

// A transparent picture with an opaque square.
std::vector<uint8_t> square(int side, int x0, int y0, int size) {
    std::vector<uint8_t> out(static_cast<size_t>(side) * side * 4, 0);
    for (int y = y0; y < y0 + size; ++y) {
        for (int x = x0; x < x0 + size; ++x) {
            uint8_t* p = &out[(static_cast<size_t>(y) * side + x) * 4];
            p[0] = 200;
            p[1] = 100;
            p[2] = 50;
            p[3] = 255;
        }
    }
    return out;
}

TEST(DropShadowPixels, Geometry) {
    tavik_drop_shadow_geometry g;
    auto p = shadow(90, 10, 0, 75);
    ASSERT_EQ(tavik_drop_shadow_geometry_prepare(&p, &g), 0);
    EXPECT_EQ(g.radius, 0);
    EXPECT_EQ(g.normaliser, 1.0);
    EXPECT_NEAR(g.dx, 10.0, 1e-12);
    EXPECT_NEAR(g.dy, 0.0, 1e-12);
    p = shadow(180, 4, 0.5, 75);
    ASSERT_EQ(tavik_drop_shadow_geometry_prepare(&p, &g), 0);
    EXPECT_EQ(g.radius, 1);
    EXPECT_EQ(g.normaliser, 2.5);
    EXPECT_NEAR(g.dy, 4.0, 1e-12); // 180 degrees: down
}

TEST(DropShadowPixels, HardShadowIsTheShiftedSquare) {
    const int side = 32;
    std::vector<uint8_t> image = square(side, 4, 4, 8);
    auto p = shadow(90, 10, 0, 100);
    std::vector<uint16_t> scratch(tavik_drop_shadow_scratch_elements(side, side));
    ASSERT_EQ(tavik_drop_shadow_rgba(image.data(), side, side, side * 4, scratch.data(), scratch.size(), &p), 0);
    const auto at = [&](int x, int y) { return &image[(static_cast<size_t>(y) * side + x) * 4]; };
    EXPECT_EQ(at(6, 6)[0], 200); // the picture stays on top
    EXPECT_EQ(at(6, 6)[3], 255);
    EXPECT_EQ(at(20, 6)[0], 10); // x 14..21 carries the shadow
    EXPECT_EQ(at(21, 11)[2], 30);
    EXPECT_EQ(at(21, 11)[3], 255);
    EXPECT_EQ(at(22, 6)[3], 0);
    EXPECT_EQ(at(20, 12)[3], 0);
    // Half opacity, a fractional offset: the shadow edge column is mixed.
    image = square(side, 4, 4, 8);
    p = shadow(90, 10.5, 0, 50);
    ASSERT_EQ(tavik_drop_shadow_rgba(image.data(), side, side, side * 4, scratch.data(), scratch.size(), &p), 0);
    EXPECT_EQ(at(18, 6)[3], 128);
    EXPECT_EQ(at(14, 6)[3], 64);
    EXPECT_EQ(at(22, 6)[3], 64);
}

// The running-sum blur equals the plain triangular convolution (up to the
// rounding of a sum taken in another order).
TEST(DropShadowPixels, BlurEqualsTheDirectSum) {
    const int w = 23;
    const int h = 9;
    std::vector<uint16_t> image(static_cast<size_t>(w) * h * 4, 0);
    for (size_t i = 0; i < image.size(); i += 4) image[i + 3] = static_cast<uint16_t>((i * 7919) % 65536);
    const auto p = shadow(0, 0, 2.6, 100);
    std::vector<uint16_t> scratch(tavik_drop_shadow_scratch_elements(w, h));
    tavik_drop_shadow_context c;
    ASSERT_EQ(tavik_drop_shadow_context_init(&c, image.data(), w, h, w * 8, 1, scratch.data(), scratch.size(), &p), 0);
    ASSERT_EQ(tavik_drop_shadow_process_rows(&c, 0, 0, h), 0);
    ASSERT_EQ(tavik_drop_shadow_process_columns(&c, 0, w), 0);
    const int r = 3;
    const double n = c.geometry.normaliser;
    std::vector<double> rows(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int k = -r; k <= r; ++k) {
                if (x + k >= 0 && x + k < w) sum += (3.6 - std::abs(k)) * image[(y * w + x + k) * 4 + 3];
            }
            const double v = std::floor(sum / n + 0.5);
            ASSERT_LE(std::abs(c.row_blurred[y * w + x] - v), 1.0) << x << "," << y;
            rows[y * w + x] = c.row_blurred[y * w + x];
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int k = -r; k <= r; ++k) {
                if (y + k >= 0 && y + k < h) sum += (3.6 - std::abs(k)) * rows[(y + k) * w + x];
            }
            ASSERT_LE(std::abs(c.blurred[y * w + x] - std::floor(sum / n + 0.5)), 1.0) << x << "," << y;
        }
    }
}

TEST(DropShadowPixels, OpaquePicturesIdentityAndDepths) {
    std::vector<uint8_t> opaque(8 * 8 * 4, 255);
    auto p = shadow(135, 5, 5, 75);
    EXPECT_NE(tavik_drop_shadow_leaves_unchanged(opaque.data(), 8, 8, 32, 0, &p), 0);
    p.shadow_only = 1;
    EXPECT_EQ(tavik_drop_shadow_leaves_unchanged(opaque.data(), 8, 8, 32, 0, &p), 0);
    p.opacity = 0;
    std::vector<uint16_t> scratch(tavik_drop_shadow_scratch_elements(8, 8));
    ASSERT_EQ(tavik_drop_shadow_rgba(opaque.data(), 8, 8, 32, scratch.data(), scratch.size(), &p), 0);
    EXPECT_EQ(opaque[0], 10);
    EXPECT_EQ(opaque[2], 30);
    EXPECT_EQ(opaque[3], 0);

    const int side = 24;
    std::vector<uint8_t> narrow = square(side, 5, 3, 9);
    std::vector<uint16_t> wide(narrow.size());
    for (size_t i = 0; i < narrow.size(); ++i) wide[i] = static_cast<uint16_t>(narrow[i] * 257);
    p = shadow(200, 6.3, 3.7, 80);
    std::vector<uint16_t> planes(tavik_drop_shadow_scratch_elements(side, side));
    ASSERT_EQ(tavik_drop_shadow_rgba(narrow.data(), side, side, side * 4, planes.data(), planes.size(), &p), 0);
    ASSERT_EQ(tavik_drop_shadow_rgba64(wide.data(), side, side, side * 8, planes.data(), planes.size(), &p), 0);
    for (size_t i = 0; i < narrow.size(); ++i) ASSERT_LE(std::abs(narrow[i] - (wide[i] + 128) / 257), 1) << i;

    for (double bad : {-1.0, 100.5, double(NAN)}) {
        auto q = shadow(0, 5, bad, 75);
        EXPECT_EQ(tavik_drop_shadow_validate(&q), 1) << bad;
    }
    auto q = shadow(0, 5, 5, 75);
    q.shadow_only = 2;
    EXPECT_EQ(tavik_drop_shadow_validate(&q), 1);
    EXPECT_EQ(tavik_drop_shadow_rgba(narrow.data(), side, side, side * 4, planes.data(), planes.size() - 1, &p), 1);
}

} // namespace
} // namespace tavik::module::test
