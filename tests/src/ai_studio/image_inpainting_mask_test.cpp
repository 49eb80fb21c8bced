// The inpainting mask: its limits as a table, a golden mask worked from the
// coverage rules, the dab, erase and self-crossing rules, and the Base64
// PNG the page receives.

#include "ai_studio/image_inpainting_mask.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai_studio/brush_coverage.hpp"
#include "utils/base64.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::image_inpainting_mask {
namespace {

using Tool = ImageEditorMaskTool;

ImageEditorMaskStroke stroke(Tool tool, double size, std::vector<ImageEditorMaskPoint> points) {
    return {tool, size, std::move(points)};
}

std::string failure(const ImageEditorMask& mask) {
    auto valid = validate_mask(mask);
    return valid ? std::string() : valid.error().to_string();
}

std::string rejected(const std::string& reason) {
    return TavikError::edit_rejected("Invalid image editor mask: " + reason).to_string();
}

// The alpha bytes of the mask, row by row.
std::vector<std::uint8_t> alphas(const ImageEditorMask& mask) {
    auto rgba = rasterize_mask(mask);
    EXPECT_TRUE(rgba) << rgba.error().to_string();
    std::vector<std::uint8_t> out;
    if (!rgba) return out;
    for (std::size_t i = 3; i < rgba->size(); i += 4) out.push_back((*rgba)[i]);
    return out;
}

TEST(InpaintingMask, LimitsInOrder) {
    const ImageEditorMaskPoint p{0.5, 0.5};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<ImageEditorMaskStroke> strokes_1024(1024, stroke(Tool::Paint, 0.1, {}));
    std::vector<ImageEditorMaskStroke> points_100000{stroke(Tool::Paint, 0.1, std::vector(70000, p)),
                                                     stroke(Tool::Erase, 0.1, std::vector(30000, p))};
    auto plus = [](std::vector<ImageEditorMaskStroke> s, ImageEditorMaskStroke more) {
        s.push_back(std::move(more));
        return s;
    };
    struct Case {
        const char* what;
        ImageEditorMask mask;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"width 0", {0, 10, {}}, rejected("dimensions must be positive")},
        {"height 0", {10, 0, {}}, rejected("dimensions must be positive")},
        {"8193 wide", {8193, 10, {}}, rejected("either dimension exceeds the 8192-pixel limit")},
        {"8192 x 4097", {8192, 4097, {}}, rejected("dimensions exceed the 32-megapixel limit")},
        {"8192 x 8192", {8192, 8192, {}}, rejected("dimensions exceed the 32-megapixel limit")},
        {"8192 x 4096", {8192, 4096, {}}, ""},
        {"1024 strokes", {10, 10, strokes_1024}, ""},
        {"1025 strokes", {10, 10, plus(strokes_1024, stroke(Tool::Paint, 0.1, {}))},
         rejected("stroke count exceeds the 1024-stroke limit")},
        {"size 0", {10, 10, {stroke(Tool::Paint, 0, {p})}}, ""},
        {"size 1", {10, 10, {stroke(Tool::Paint, 1, {p})}}, ""},
        {"size 1.01", {10, 10, {stroke(Tool::Paint, 1.01, {p})}},
         rejected("brush size must be a finite normalized value from 0 through 1")},
        {"size NaN", {10, 10, {stroke(Tool::Paint, nan, {p})}},
         rejected("brush size must be a finite normalized value from 0 through 1")},
        {"100000 points", {10, 10, points_100000}, ""},
        {"100001 points", {10, 10, plus(points_100000, stroke(Tool::Paint, 0.1, {p}))},
         rejected("point count exceeds the 100000-point limit")},
        {"points outside 0..1 are fine", {10, 10, {stroke(Tool::Paint, 0.1, {{-0.5, 2}})}}, ""},
        {"a point at infinity", {10, 10, {stroke(Tool::Paint, 0.1, {{0.5, std::numeric_limits<double>::infinity()}})}},
         rejected("stroke coordinates must be finite")},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.mask), c.error) << c.what;
}

// An 8 × 6 mask: a paint stroke there and back along the middle (radius
// 0.75), then an erase dab (radius 0.5) at its right end. Worked from the
// coverage rule: the stroke is painted once however often it passes, and
// the erase gives back part of what it took.
TEST(InpaintingMask, GoldenMask) {
    const ImageEditorMask mask{8, 6, {stroke(Tool::Paint, 0.25, {{0.25, 0.5}, {0.75, 0.5}, {0.25, 0.5}}),
                                      stroke(Tool::Erase, 0.1, {{0.75, 0.5}})}};
    const std::vector<std::uint8_t> row_clear(8, 255);
    const std::vector<std::uint8_t> row_painted{255, 117, 64, 64, 64, 120, 157, 255};
    std::vector<std::uint8_t> expected;
    for (const auto* row : {&row_clear, &row_clear, &row_painted, &row_painted, &row_clear, &row_clear}) {
        expected.insert(expected.end(), row->begin(), row->end());
    }
    EXPECT_EQ(alphas(mask), expected);
}

TEST(InpaintingMask, DabAtTheCentre) {
    const auto alpha = alphas({100, 100, {stroke(Tool::Paint, 0.1, {{0.5, 0.5}})}});
    for (std::uint32_t y = 0; y < 100; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
            const double d = std::hypot(x + 0.5 - 50, y + 0.5 - 50);
            const std::uint8_t a = alpha[y * 100 + x];
            if (d <= 4.5) { EXPECT_EQ(a, 0) << x << "," << y; }
            if (d >= 5.5) { EXPECT_EQ(a, 255) << x << "," << y; }
            if (d > 4.5 && d < 5.5) { EXPECT_TRUE(a > 0 && a < 255) << x << "," << y; }
        }
    }
}

TEST(InpaintingMask, EraseGivesBackAndDoublingBackPaintsOnce) {
    const std::vector<ImageEditorMaskPoint> path{{0.1, 0.2}, {0.9, 0.7}};
    const auto painted = alphas({64, 48, {stroke(Tool::Paint, 0.05, path)}});
    const auto restored = alphas({64, 48, {stroke(Tool::Paint, 0.05, path), stroke(Tool::Erase, 0.05, path)}});
    int partial = 0;
    for (std::size_t i = 0; i < painted.size(); ++i) {
        const int coverage = 255 - painted[i];  // a full paint stroke leaves 255 − coverage
        if (coverage == 255) { EXPECT_EQ(restored[i], 255); }
        if (coverage > 0 && coverage < 255) {
            ++partial;
            EXPECT_GE(restored[i], painted[i]);
            EXPECT_LE(restored[i], 255);
        }
        if (coverage == 0) { EXPECT_EQ(restored[i], 255); }
    }
    EXPECT_GT(partial, 0);

    const auto back_and_forth =
        alphas({64, 48, {stroke(Tool::Paint, 0.05, {{0.1, 0.2}, {0.9, 0.7}, {0.1, 0.2}, {0.9, 0.7}})}});
    EXPECT_EQ(back_and_forth, painted);
}

TEST(InpaintingMask, PointsAreClampedToTheMask) {
    // (−0.5, 2) is drawn at the bottom-left corner (0, height).
    const auto alpha = alphas({40, 20, {stroke(Tool::Paint, 0.2, {{-0.5, 2}})}});
    EXPECT_EQ(alpha[19 * 40 + 0], 0);
    EXPECT_EQ(alpha[0], 255);
    EXPECT_EQ(alpha[19 * 40 + 39], 255);
}

TEST(InpaintingMask, SizeZeroStillMarks) {
    const auto alpha = alphas({10, 10, {stroke(Tool::Paint, 0, {{0.55, 0.55}})}});
    EXPECT_EQ(alpha[5 * 10 + 5], 0);  // radius 0.5 around the pixel's own centre
    EXPECT_EQ(alpha[5 * 10 + 7], 255);
}

// The capsule skips tiles and jumps over columns it cannot reach yet; what
// it leaves must be exactly the rule applied to every pixel, and every tile
// holding coverage must be recorded.
TEST(InpaintingMask, CapsuleMatchesThePerPixelRule) {
    constexpr std::uint32_t w = 200, h = 150;
    std::uint32_t state = 3;
    auto next = [&state](double scale) {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24) * scale;
    };
    for (int i = 0; i < 60; ++i) {
        const double x0 = next(260) - 30, y0 = next(200) - 25, radius = i % 5 == 0 ? 0.5 : next(40);
        const double x1 = i % 7 == 0 ? x0 : next(260) - 30, y1 = i % 7 == 0 ? y0 : next(200) - 25;
        std::vector<std::uint8_t> coverage(w * h, 0);
        TouchedTiles touched(w, h);
        rasterize_capsule(w, h, coverage, touched, x0, y0, x1, y1, radius);
        std::vector<bool> in_set(touched.columns() * ((h + kTileSide - 1) / kTileSide), false);
        for (const std::uint32_t tile : touched.tiles()) in_set[tile] = true;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t expected = ai_studio::coverage_byte(
                    radius, ai_studio::distance_to_segment(x + 0.5, y + 0.5, x0, y0, x1, y1));
                ASSERT_EQ(coverage[y * w + x], expected) << "segment " << i << " at " << x << "," << y;
                if (expected != 0) {
                    ASSERT_TRUE(in_set[(y / kTileSide) * touched.columns() + x / kTileSide]) << "segment " << i;
                }
            }
        }
    }
}

TEST(InpaintingMask, AnswerIsBase64OfAWhitePng) {
    for (const ImageEditorMask& mask : {ImageEditorMask{33, 17, {}},
                                        ImageEditorMask{70, 70, {stroke(Tool::Paint, 0.3, {{0.2, 0.2}, {0.8, 0.9}})}}}) {
        auto text = rasterize_and_encode(mask);
        ASSERT_TRUE(text) << text.error().to_string();
        EXPECT_EQ(text->find_first_of("\r\n:"), std::string::npos);
        auto bytes = utils::base64_decode_strict(*text);
        ASSERT_TRUE(bytes) << bytes.error();
        auto png = utils::decode_png_rgba(*bytes, 1 << 20);
        ASSERT_TRUE(png) << png.error();
        EXPECT_EQ(png->width, mask.width);
        EXPECT_EQ(png->height, mask.height);
        bool all_white = true;
        bool all_opaque = true;
        for (std::size_t i = 0; i < png->rgba.size(); i += 4) {
            all_white = all_white && png->rgba[i] == 255 && png->rgba[i + 1] == 255 && png->rgba[i + 2] == 255;
            all_opaque = all_opaque && png->rgba[i + 3] == 255;
        }
        EXPECT_TRUE(all_white);
        EXPECT_EQ(all_opaque, mask.strokes.empty());
    }
}

}  // namespace
}  // namespace tavik::commands::image_inpainting_mask
