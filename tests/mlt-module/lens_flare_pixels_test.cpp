#include "lens_flare_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace tavik::module::test {
namespace {

std::vector<uint8_t> filled(int w, int h, uint8_t value, uint8_t alpha) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, value);
    for (size_t i = 3; i < out.size(); i += 4) out[i] = alpha;
    return out;
}

TEST(LensFlarePixels, Layout) {
    tavik_lens_flare_layout l;
    tavik_lens_flare_parameters p{0.5, 0.5, 100, 0};
    ASSERT_EQ(tavik_lens_flare_layout_for(64, 36, &p, &l, 1.0), 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(l.ghost_x[k], l.flare_x); // a centred source holds every ghost
        EXPECT_FLOAT_EQ(l.ghost_y[k], l.flare_y);
    }
    // A quarter across a 16:9 frame: the ghosts at 0.7, 1.35, 1.85 and 2.35
    // of the way to the centre, the last three right of it.
    p.center_x = 0.25;
    ASSERT_EQ(tavik_lens_flare_layout_for(64, 36, &p, &l, 1.0), 0);
    const float e = 64.0f / 36.0f;
    const float fractions[4] = {0.7f, 1.35f, 1.85f, 2.35f};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(l.ghost_x[k], 0.25f * e + fractions[k] * 0.25f * e, 1e-5) << k;
    EXPECT_LT(l.ghost_x[0], e / 2);
    EXPECT_GT(l.ghost_x[1], e / 2);
    EXPECT_FLOAT_EQ(l.brightness, 1.0f);
    p.lens_type = 1;
    ASSERT_EQ(tavik_lens_flare_layout_for(64, 36, &p, &l, 1.0), 0);
    EXPECT_FLOAT_EQ(l.ghost_x[3], l.flare_x); // three ghosts: the fourth sits on the source
}

TEST(LensFlarePixels, WorkedValues) {
    // The pixel at the source is opaque white; a transparent picture takes
    // the flare with alpha equal to its brightest channel.
    const int w = 65;
    const int h = 65;
    std::vector<uint8_t> clear = filled(w, h, 0, 0);
    const tavik_lens_flare_parameters p{0.5, 0.5, 100, 0};
    ASSERT_EQ(tavik_lens_flare_rgba(clear.data(), w, h, w * 4, &p, 1.0), 0);
    const uint8_t* centre = &clear[(32 * w + 32) * 4];
    for (int k = 0; k < 4; ++k) EXPECT_EQ(centre[k], 255) << k;
    const uint8_t* edge = &clear[(32 * w + 60) * 4];
    // Straight alpha: the alpha is the brightest channel, and that channel
    // (red, in the orange glow) reads full once divided by it.
    EXPECT_GT(edge[3], 0);
    EXPECT_LT(edge[3], 255);
    EXPECT_EQ(edge[0], 255);
    EXPECT_LT(edge[2], edge[1]);

    // Far from every element the picture keeps its value exactly.
    std::vector<uint8_t> tall = filled(40, 40, 77, 200);
    const tavik_lens_flare_parameters corner{0.0, 0.0, 300, 2};
    ASSERT_EQ(tavik_lens_flare_rgba(tall.data(), 40, 40, 160, &corner, 1.0), 0);
    EXPECT_EQ(tall[(39 * 40) * 4], 77);
    EXPECT_EQ(tall[(39 * 40) * 4 + 3], 200);
    EXPECT_EQ(tall[0], 255);
}

// With pixels twice as wide as tall, n pixels across are as far as 2n down.
TEST(LensFlarePixels, WidePixelsKeepTheFlareRound) {
    const int side = 65;
    std::vector<uint8_t> image = filled(side, side, 0, 255);
    const tavik_lens_flare_parameters p{0.5, 0.5, 40, 1};
    ASSERT_EQ(tavik_lens_flare_rgba(image.data(), side, side, side * 4, &p, 2.0), 0);
    const auto at = [&](int x, int y) { return &image[(static_cast<size_t>(y) * side + x) * 4]; };
    for (int n : {2, 5, 9, 14}) {
        for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(at(32 + n, 32)[k] - at(32, 32 + 2 * n)[k]), 1) << n;
    }
    EXPECT_LT(at(32 + 5, 32)[0] + 5, at(32, 32 + 5)[0]);
}

TEST(LensFlarePixels, DepthsAgreeAndValidation) {
    const tavik_lens_flare_parameters p{0.3, 0.4, 150, 0};
    std::vector<uint8_t> narrow(48 * 32 * 4);
    for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<uint8_t>((i * 97) % 256);
    std::vector<uint16_t> wide(narrow.size());
    for (size_t i = 0; i < narrow.size(); ++i) wide[i] = static_cast<uint16_t>(narrow[i] * 257);
    ASSERT_EQ(tavik_lens_flare_rgba(narrow.data(), 48, 32, 192, &p, 1.0), 0);
    ASSERT_EQ(tavik_lens_flare_rgba64(wide.data(), 48, 32, 384, &p, 1.0), 0);
    for (size_t i = 0; i < narrow.size(); ++i) ASSERT_LE(std::abs(narrow[i] - (wide[i] + 128) / 257), 1) << i;

    const tavik_lens_flare_parameters bad[] = {{0.5, 0.5, 100, 3}, {1.2, 0.5, 100, 0}, {0.5, 0.5, 301, 0},
                                               {0.5, NAN, 100, 0}};
    for (const auto& q : bad) EXPECT_EQ(tavik_lens_flare_validate(&q, 1.0), 1);
    EXPECT_EQ(tavik_lens_flare_validate(&p, 0.0), 1);
    const tavik_lens_flare_parameters dark{0.5, 0.5, 0, 0};
    EXPECT_NE(tavik_lens_flare_is_identity(&dark, 1.0), 0);
    EXPECT_EQ(tavik_lens_flare_rgba_rows(narrow.data(), 48, 32, 192, 30, 3, &p, 1.0), 1);
}

} // namespace
} // namespace tavik::module::test
