#include "film_texture_pixels.hpp"

#include "row_slices.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace tavik::module::test {
namespace {

std::vector<uint16_t> flat(int w, int h, uint16_t value, uint16_t alpha = 65535) {
    std::vector<uint16_t> out(static_cast<size_t>(w) * h * 4, value);
    for (size_t i = 3; i < out.size(); i += 4) out[i] = alpha;
    return out;
}

TEST(FilmTexturePixels, GrainIsMonochromeTriangularAndSeededByTheFrame) {
    const int w = 128;
    const int h = 96;
    std::vector<uint16_t> a = flat(w, h, 32768);
    std::vector<uint16_t> b = a;
    std::vector<uint16_t> c = a;
    ASSERT_EQ(tavik_grain_rgba64(a.data(), w, h, 7, 0.1), 0);
    ASSERT_EQ(tavik_grain_rgba64_sliced(b.data(), w, h, 7, run_sliced_pass, 0.1), 0);
    ASSERT_EQ(tavik_grain_rgba64(c.data(), w, h, 8, 0.1), 0);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    double sum = 0;
    double squares = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        ASSERT_EQ(a[i], a[i + 1]);
        ASSERT_EQ(a[i], a[i + 2]);
        ASSERT_EQ(a[i + 3], 65535);
        const double offset = a[i] - 32768.0;
        ASSERT_LE(std::abs(offset), 6554.0);
        sum += offset;
        squares += offset * offset;
    }
    const double n = w * h;
    const double mean = sum / n;
    const double deviation = std::sqrt(squares / n - mean * mean);
    EXPECT_LT(std::abs(mean), 100.0);
    EXPECT_NEAR(deviation, 6553.5 / std::sqrt(6.0), 150.0); // triangular over +-6553.5
    std::vector<uint16_t> untouched = flat(4, 4, 1000);
    ASSERT_EQ(tavik_grain_rgba64(untouched.data(), 4, 4, 1, 0.0), 0);
    EXPECT_EQ(untouched, flat(4, 4, 1000));
    EXPECT_EQ(tavik_grain_rgba64(untouched.data(), 4, 4, 1, 1.5), 1);
    EXPECT_EQ(tavik_grain_rgba64(nullptr, 4, 4, 1, 0.5), 1);
}

TEST(FilmTexturePixels, GlowLightsOnlyBrightOpaquePixels) {
    const int w = 64;
    const int h = 48;
    // Below the threshold everywhere: nothing changes.
    std::vector<uint16_t> dim = flat(w, h, 30000);
    ASSERT_EQ(tavik_glow_rgba64(dim.data(), w, h, 12, 2.0, 0.5), 0);
    EXPECT_EQ(dim, flat(w, h, 30000));
    // A bright but transparent square gives no light either.
    std::vector<uint16_t> ghost = flat(w, h, 10000);
    for (int y = 20; y < 28; ++y) {
        for (int x = 28; x < 36; ++x) {
            uint16_t* p = &ghost[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = p[1] = p[2] = 65535;
            p[3] = 0;
        }
    }
    std::vector<uint16_t> bright = ghost;
    const std::vector<uint16_t> before = ghost;
    ASSERT_EQ(tavik_glow_rgba64(ghost.data(), w, h, 12, 1.0, 0.5), 0);
    EXPECT_EQ(ghost, before);
    // Opaque, it spreads light around itself, fading with distance.
    for (size_t i = 3; i < bright.size(); i += 4) bright[i] = 65535;
    std::vector<uint16_t> sliced = bright;
    ASSERT_EQ(tavik_glow_rgba64(bright.data(), w, h, 12, 1.0, 0.5), 0);
    ASSERT_EQ(tavik_glow_rgba64_sliced(sliced.data(), w, h, 12, run_sliced_pass, 1.0, 0.5), 0);
    EXPECT_EQ(bright, sliced);
    const auto red = [&](int x, int y) { return bright[(static_cast<size_t>(y) * w + x) * 4]; };
    EXPECT_GT(red(26, 24), 10000);
    EXPECT_GT(red(26, 24), red(20, 24));
    EXPECT_GT(red(20, 24), red(10, 24));
    EXPECT_EQ(red(31, 23), 65535);
    EXPECT_EQ(tavik_glow_rgba64(bright.data(), w, h, 201, 1.0, 0.5), 1);
    EXPECT_EQ(tavik_glow_rgba64(bright.data(), w, h, 10, 2.5, 0.5), 1);
    EXPECT_EQ(tavik_glow_rgba64(bright.data(), w, h, 10, 1.0, 1.2), 1);
}

} // namespace
} // namespace tavik::module::test
