#include "preview/text_raster/transformed/alpha_effects.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::preview::text_raster::transformed {
namespace {

TEST(AlphaEffects, GaussianBoxRadii) {
    struct Case {
        float radius;
        std::array<std::uint32_t, 3> boxes;
    };
    const Case cases[] = {
        {0, {0, 0, 0}},   {-3, {0, 0, 0}},  {std::nanf(""), {0, 0, 0}},
        {1, {0, 0, 1}},   // n = floor(√5) = 2 → 1, m = round(1.5) = 2
        {2, {1, 1, 2}},   // n = floor(√17) = 4 → 3, m = round(1.5) = 2
        {0.5f, {0, 0, 0}},  // n = 1, m = round(2.625) = 3
        {4, {3, 3, 4}},
        {10, {9, 9, 10}},
        {100, {99, 99, 100}},
        {250, {99, 99, 100}},  // capped at 100
        {INFINITY, {99, 99, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(gaussian_box_radii(c.radius), c.boxes) << c.radius;
}

TEST(AlphaEffects, MovingAverageCountsOutsideAsZero) {
    const std::vector<std::uint8_t> src{255, 255, 255, 0, 0, 90};
    std::vector<std::uint8_t> dst(src.size());
    moving_average(src, dst, 1);
    // Sums over [i−1, i+1] ÷ 3, truncating; the edges darken.
    EXPECT_EQ(dst, (std::vector<std::uint8_t>{170, 255, 170, 85, 30, 30}));
    moving_average(src, dst, 10);  // a window wider than the line
    EXPECT_EQ(dst, std::vector<std::uint8_t>(6, 855 / 21));
}

// The prefix-sum form of the moving average, as the blurs define it.
std::vector<std::uint8_t> naive_average(const std::vector<std::uint8_t>& src, std::uint32_t r) {
    const std::size_t n = src.size();
    std::vector<std::uint64_t> prefix(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + src[k];
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t hi = std::min<std::size_t>(i + r + 1, n);
        const std::size_t lo = i >= r ? i - r : 0;
        out[i] = std::uint8_t((prefix[hi] - prefix[lo]) / (2 * std::uint64_t(r) + 1));
    }
    return out;
}

TEST(AlphaEffects, MovingAverageEqualsThePrefixSumsForEveryRadius) {
    std::mt19937 random(7);
    for (const std::size_t n : {1u, 2u, 17u, 300u}) {
        std::vector<std::uint8_t> src(n);
        for (auto& v : src) v = std::uint8_t(random() % 4 == 0 ? 255 : random() % 256);
        for (const std::uint32_t r : {1u, 2u, 7u, 100u, 32767u, 32768u, 70000u, 0x7fffffffu}) {
            std::vector<std::uint8_t> dst(n);
            moving_average(src, dst, r);
            EXPECT_EQ(dst, naive_average(src, r)) << "n " << n << " r " << r;
        }
    }
}

// The shadow worked out only where it can reach equals the shadow of the
// whole plane composited, offsets out of the plane and blurs included.
TEST(AlphaEffects, ShadowOntoACanvasEqualsTheWholePlaneShadow) {
    constexpr std::uint32_t w = 23, h = 17;
    std::mt19937 random(3);
    std::vector<std::uint8_t> drawn(std::size_t(w) * h * 4, 0);
    for (std::uint32_t y = 5; y < 11; ++y) {
        for (std::uint32_t x = 6; x < 15; ++x) drawn[(std::size_t(y) * w + x) * 4 + 3] = std::uint8_t(random());
    }
    const PlaneBox box = nonzero_box(drawn, w, h);
    EXPECT_LE(box.x0, 6u);
    EXPECT_LE(box.y0, 5u);
    EXPECT_GE(box.x1, 14u);
    EXPECT_GE(box.y1, 10u);
    const Plane coverage = alpha_from_bgra(drawn);
    const utils::color::Rgba colour{0.2f, 0.4f, 0.9f, 0.7f};
    for (const auto& [dx, dy, blur] : std::vector<std::tuple<float, float, float>>{
             {0, 0, 0}, {2.5f, -3, 0}, {3, 2, 4}, {-12, 9, 6}, {40, 0, 2}, {0, -40, 0}}) {
        std::vector<std::uint8_t> expected(drawn.size(), 40), ours(drawn.size(), 40);
        Plane whole = shifted(coverage, w, h, std::llround(dx), std::llround(dy));
        apply_blurs(whole, w, h, 0, blur / 2);
        composite_color_bgra(expected, whole, colour);
        cast_shadow_onto(ours, drawn, w, h, box, dx, dy, blur, colour);
        EXPECT_EQ(ours, expected) << dx << " " << dy << " " << blur;
    }
    EXPECT_TRUE(nonzero_box(std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0), w, h).empty());
}

TEST(AlphaEffects, SlidingMaxMatchesTheWindowMaximum) {
    std::mt19937 random(7);
    for (std::uint32_t n : {1u, 2u, 17u, 100u}) {
        std::vector<std::uint8_t> src(n);
        for (auto& v : src) v = std::uint8_t(random() % 256);
        for (std::uint32_t r : {0u, 1u, 3u, 50u, 200u}) {
            std::vector<std::uint8_t> dst(n), naive(n);
            sliding_max(src, dst, r);
            for (std::int64_t j = 0; j < std::int64_t(n); ++j) {
                const auto lo = std::max<std::int64_t>(0, j - r);
                const auto hi = std::min<std::int64_t>(n - 1, j + r);
                naive[j] = *std::max_element(src.begin() + lo, src.begin() + hi + 1);
            }
            EXPECT_EQ(dst, naive) << "n " << n << " r " << r;
        }
    }
    // The largest radius costs no more than the line.
    const std::vector<std::uint8_t> line{3, 9, 1};
    std::vector<std::uint8_t> out(3);
    sliding_max(line, out, UINT32_MAX);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{9, 9, 9}));
}

TEST(AlphaEffects, BoxBlurRunsRowsThenColumns) {
    Plane plane(5 * 5, 0);
    plane[2 * 5 + 2] = 255;
    const Plane blurred = box_blur(plane, 5, 5, 1);
    // 255 / 3 = 85 along the row, then 85 / 3 = 28 down the columns.
    for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x) {
            const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 3;
            EXPECT_EQ(blurred[y * 5 + x], inside ? 28 : 0) << x << "," << y;
        }
    }
    EXPECT_EQ(box_blur(plane, 5, 5, 0), plane);
}

TEST(AlphaEffects, ApplyBlursIsTheBoxesThenTheEdgeBlurPasses) {
    Plane plane(9 * 7, 0);
    for (std::uint32_t y = 2; y < 5; ++y) {
        for (std::uint32_t x = 3; x < 6; ++x) plane[y * 9 + x] = 255;
    }
    Plane blurred = plane;
    apply_blurs(blurred, 9, 7, 0, 0);
    EXPECT_EQ(blurred, plane);  // radius 0, no passes: as drawn

    Plane gaussian = plane;
    apply_blurs(gaussian, 9, 7, 0, 2);
    EXPECT_EQ(gaussian, box_blur(box_blur(box_blur(plane, 9, 7, 1), 9, 7, 1), 9, 7, 2));

    Plane edges = plane;
    apply_blurs(edges, 9, 7, 3, 0);
    EXPECT_EQ(edges, box_blur(box_blur(box_blur(plane, 9, 7, 1), 9, 7, 1), 9, 7, 1));
}

TEST(AlphaEffects, DilationAndShift) {
    Plane dot(7 * 5, 0);
    dot[2 * 7 + 3] = 200;
    const Plane wide = dilate(dot, 7, 5, 2, 0);
    for (std::uint32_t x = 0; x < 7; ++x) EXPECT_EQ(wide[2 * 7 + x], x >= 1 && x <= 5 ? 200 : 0) << x;
    EXPECT_EQ(wide[1 * 7 + 3], 0);  // nothing vertically
    const Plane tall = dilate(dot, 7, 5, 0, 1);
    EXPECT_EQ(tall[1 * 7 + 3], 200);
    EXPECT_EQ(tall[3 * 7 + 3], 200);
    EXPECT_EQ(tall[2 * 7 + 2], 0);

    const Plane moved = shifted(dot, 7, 5, 3, -2);  // right and up the rows
    EXPECT_EQ(moved[0 * 7 + 6], 200);
    EXPECT_EQ(std::count(moved.begin(), moved.end(), 0), 7 * 5 - 1);
    const Plane gone = shifted(dot, 7, 5, 4, 0);
    EXPECT_EQ(std::count(gone.begin(), gone.end(), 0), 7 * 5);
}

TEST(AlphaEffects, CastShadowRoundsTheOffsetAndBlursAtHalfTheRadius) {
    Plane dot(9 * 9, 0);
    dot[4 * 9 + 4] = 255;
    const Plane hard = cast_shadow(dot, 9, 9, 2.5f, -2.5f, 0);
    EXPECT_EQ(hard[1 * 9 + 7], 255);  // (3, −3): half away from zero
    Plane expected = shifted(dot, 9, 9, 1, 1);
    apply_blurs(expected, 9, 9, 0, 2);
    EXPECT_EQ(cast_shadow(dot, 9, 9, 1, 1, 4), expected);
    EXPECT_EQ(std::count(hard.begin(), hard.end(), 0), 80);
    // Offsets no plane could hold, and not-a-number, are defined.
    const Plane far = cast_shadow(dot, 9, 9, 1e30f, -INFINITY, 0);
    EXPECT_EQ(std::count(far.begin(), far.end(), 0), 81);
    EXPECT_EQ(cast_shadow(dot, 9, 9, std::nanf(""), 0, 0), dot);
}

TEST(AlphaEffects, CompositeIsPremultipliedSourceOver) {
    std::vector<std::uint8_t> canvas{10, 20, 30, 40, 0, 0, 0, 0, 100, 100, 100, 255};
    const std::vector<std::uint8_t> coverage{255, 128, 0};
    composite_color_bgra(canvas, coverage, {1, 0.5f, 0, 1});
    EXPECT_EQ((std::vector<std::uint8_t>(canvas.begin(), canvas.begin() + 4)),
              (std::vector<std::uint8_t>{0, 128, 255, 255}));  // B, G, R, A of orange, opaque
    // f = 128/255: 255 × f rounds to 128, green 0.5 × 255 × f = 64.
    EXPECT_EQ((std::vector<std::uint8_t>(canvas.begin() + 4, canvas.begin() + 8)),
              (std::vector<std::uint8_t>{0, 64, 128, 128}));
    EXPECT_EQ((std::vector<std::uint8_t>(canvas.begin() + 8, canvas.end())),
              (std::vector<std::uint8_t>{100, 100, 100, 255}));  // no coverage: untouched

    // Colour lanes are clamped; a half-transparent colour halves the coverage.
    std::vector<std::uint8_t> grey{0, 0, 0, 0};
    composite_color_bgra(grey, std::vector<std::uint8_t>{255}, {2, -1, std::nanf(""), 0.5f});
    EXPECT_EQ(grey, (std::vector<std::uint8_t>{0, 0, 128, 128}));
    // A shorter coverage plane paints only the pixels it has.
    std::vector<std::uint8_t> two(8, 0);
    composite_color_bgra(two, std::vector<std::uint8_t>{255}, {1, 1, 1, 1});
    EXPECT_EQ(two, (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace tavik::preview::text_raster::transformed
