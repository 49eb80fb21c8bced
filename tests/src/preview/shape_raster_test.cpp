#include "preview/shape_raster.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tavik::preview {
namespace {

using types::clip::ShapeType;

const std::uint8_t* pixel(const ShapeBitmap& b, std::uint32_t x, std::uint32_t y) {
    return &b.pixels[(std::size_t(y) * b.width + x) * 4];
}

TEST(ShapeRaster, SizesFollowTheStrokesReach) {
    struct Case {
        std::optional<StrokePosition> position;
        float stroke_width;
        std::uint32_t width, height;
    };
    // A 100 × 50 shape: margin ceil(reach + 1) on every side.
    const Case cases[] = {
        {std::nullopt, 4, 102, 52},
        {StrokePosition::Inner, 4, 102, 52},
        {StrokePosition::Center, 4, 106, 56},
        {StrokePosition::Outer, 4, 110, 60},
        {StrokePosition::Outer, -3, 102, 52},
        {StrokePosition::Center, 0.5f, 104, 54},
    };
    for (const Case& c : cases) {
        ShapeRasterSpec spec{.fill = Rgba{1, 0, 0, 1}, .stroke_width = c.stroke_width,
                             .stroke_position = c.position, .width = 100, .height = 50};
        auto b = shape_bgra_bytes(spec);
        ASSERT_TRUE(b) << b.error();
        EXPECT_EQ(b->width, c.width);
        EXPECT_EQ(b->height, c.height);
        EXPECT_EQ(b->pixels.size(), std::size_t(c.width) * c.height * 4);
    }
}

TEST(ShapeRaster, DimensionsAreValidatedBeforeDrawing) {
    struct Case {
        float width, height;
        const char* error;
    };
    const Case cases[] = {
        {16384, 1, nullptr},
        {16384.5f, 1, "graphics rasterization failed: invalid shape dimensions: 16384.5x1"},
        {0, 10, "graphics rasterization failed: invalid shape dimensions: 0x10"},
        {NAN, 10, "graphics rasterization failed: invalid shape dimensions: NaNx10"},
        {10, -2, "graphics rasterization failed: invalid shape dimensions: 10x-2"},
        {10, INFINITY, "graphics rasterization failed: invalid shape dimensions: 10xinf"},
    };
    for (const Case& c : cases) {
        auto b = shape_bgra_bytes({.width = c.width, .height = c.height});
        if (c.error == nullptr) {
            ASSERT_TRUE(b) << b.error();
            EXPECT_EQ(b->width, 16386u);
            continue;
        }
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error().to_string(), c.error);
    }
    // A stroke width from a project has no bound: the bitmap it would need
    // is refused, not allocated.
    for (float stroke : {1e9f, 40000.0f, INFINITY}) {
        auto b = shape_bgra_bytes({.stroke_width = stroke, .stroke_position = StrokePosition::Outer,
                                   .width = 10, .height = 10});
        ASSERT_FALSE(b) << stroke;
        EXPECT_EQ(b.error().to_string().rfind("graphics rasterization failed: invalid shape dimensions: ", 0), 0u);
    }
    // Within the side limit but past 2^29 pixels in all.
    auto big = shape_bgra_bytes({.stroke_width = 16000, .stroke_position = StrokePosition::Center,
                                 .width = 16384, .height = 16384});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().to_string(), "graphics rasterization failed: invalid shape dimensions: 32386x32386");
}

TEST(ShapeRaster, StrokeSidesAndEllipse) {
    // 20 × 20 with a 4-pixel stroke; the fill is red, the stroke blue.
    const auto draw = [](StrokePosition position, ShapeType type) {
        auto b = shape_bgra_bytes({.fill = Rgba{1, 0, 0, 1}, .stroke_color = {0, 0, 1, 1}, .stroke_width = 4,
                                   .stroke_position = position, .width = 20, .height = 20, .shape_type = type});
        EXPECT_TRUE(b);
        return *b;
    };
    const ShapeBitmap outer = draw(StrokePosition::Outer, ShapeType::Rectangle);  // margin 5, 30 × 30
    EXPECT_EQ(pixel(outer, 2, 15)[0], 255);   // blue outside the edge
    EXPECT_EQ(pixel(outer, 6, 15)[2], 255);   // red just inside
    EXPECT_EQ(pixel(outer, 6, 15)[0], 0);
    const ShapeBitmap inner = draw(StrokePosition::Inner, ShapeType::Rectangle);  // margin 1, 22 × 22
    EXPECT_EQ(pixel(inner, 0, 11)[3], 0);      // nothing outside
    EXPECT_EQ(pixel(inner, 3, 11)[0], 255);   // blue inside the edge
    EXPECT_EQ(pixel(inner, 11, 11)[2], 255);  // red centre
    const ShapeBitmap centre = draw(StrokePosition::Center, ShapeType::Rectangle);  // margin 3, 26 × 26
    EXPECT_EQ(pixel(centre, 1, 13)[0], 255);
    EXPECT_EQ(pixel(centre, 4, 13)[0], 255);
    EXPECT_EQ(pixel(centre, 6, 13)[2], 255);
    const ShapeBitmap ellipse = draw(StrokePosition::Inner, ShapeType::Ellipse);
    EXPECT_EQ(pixel(ellipse, 1, 1)[3], 0);  // the corner is outside the ellipse
    EXPECT_EQ(pixel(ellipse, 11, 11)[2], 255);
}

TEST(ShapeRaster, StraightRgbaVariant) {
    auto bgra = shape_bgra_bytes({.fill = Rgba{1, 0.5f, 0, 0.5f}, .width = 4, .height = 4});
    auto rgba = shape_rgba_bytes({.fill = Rgba{1, 0.5f, 0, 0.5f}, .width = 4, .height = 4});
    ASSERT_TRUE(bgra && rgba);
    EXPECT_EQ(rgba->width, bgra->width);
    const std::uint8_t* p = &rgba->pixels[(3 * 6 + 3) * 4];
    EXPECT_EQ(p[0], 255);
    EXPECT_NEAR(p[1], 128, 1);
    EXPECT_EQ(p[2], 0);
    EXPECT_NEAR(p[3], 128, 1);
}

}  // namespace
}  // namespace tavik::preview
