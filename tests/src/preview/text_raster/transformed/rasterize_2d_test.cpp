#include "preview/text_raster/transformed/rasterize_2d.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "src/preview/text_raster/fixture_fonts.hpp"

namespace tavik::preview::text_raster::transformed {
namespace {

class Rasterize2dTest : public ::testing::Test {
protected:
    void SetUp() override { testing::use_fixture_fonts(); }

    static ActiveTextLayer caption(const std::string& content) {
        ActiveTextLayer l;
        l.content = content;
        l.font_family = "DejaVu Sans";
        l.font_size = 30;
        l.transformed = true;
        l.frame_width = 1920;
        l.frame_height = 1080;
        return l;
    }

    static TextRunSpec run(std::uint32_t start, std::uint32_t length) {
        TextRunSpec r;
        r.font_family = "DejaVu Sans";
        r.font_size = 30;
        r.start_utf16 = start;
        r.length_utf16 = length;
        return r;
    }

    static std::uint64_t alpha_sum(const CaptionBitmap& b) {
        std::uint64_t sum = 0;
        for (std::size_t i = 3; i < b.pixels.size(); i += 4) sum += b.pixels[i];
        return sum;
    }
};

TEST_F(Rasterize2dTest, NothingPaintedIsFiveByFiveAroundTheAnchor) {
    ActiveTextLayer l = caption("");
    l.anchor_x = 0;
    l.anchor_y = 1;  // the anchor at layout point (0, 0)
    auto b = rasterize_2d(l, 1.0f);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->width, 5u);
    EXPECT_EQ(b->height, 5u);
    EXPECT_EQ(b->anchor_x, 2.0f);
    EXPECT_EQ(b->anchor_y, 3.0f);
    EXPECT_EQ(b->pixels, std::vector<std::uint8_t>(5 * 5 * 4, 0));
}

TEST_F(Rasterize2dTest, CanvasSidesAreCheckedWidthFirstBeforeAllocating) {
    struct Case {
        float box_width;
        float box_height;
        const char* error;  // none: accepted, 8192 wide
    };
    // A fixed box of b pixels with a plate at padding 0 spans 0..b; with the
    // anchor on its left edge and the pad of 2 the canvas is b + 4 wide.
    const Case cases[] = {
        {8188, 0, nullptr},
        {8189, 0, "text rasterization failed: transformed caption width 8193px exceeds 8192px"},
        {9000, 90000, "text rasterization failed: transformed caption width 9004px exceeds 8192px"},
        {100, 1e30f, "text rasterization failed: transformed caption height"},
    };
    for (const Case& c : cases) {
        ActiveTextLayer l = caption("");
        l.font_size = 1;
        l.box_width = c.box_width;
        if (c.box_height > 0) l.box_height = c.box_height;
        l.background = TextBackgroundSpec{{0, 0, 0, 1}, 0, 0};
        l.anchor_x = 0;
        auto b = rasterize_2d(l, 1.0f);
        if (c.error == nullptr) {
            ASSERT_TRUE(b) << b.error();
            EXPECT_EQ(b->width, 8192u);
            EXPECT_EQ(b->pixels.size(), std::size_t(b->width) * b->height * 4);
        } else {
            ASSERT_FALSE(b) << c.box_width;
            EXPECT_EQ(b.error().to_string().rfind(c.error, 0), 0u) << b.error();
        }
    }
}

TEST_F(Rasterize2dTest, PaddingGrowsWithGlyphScaleAndShear) {
    struct Case {
        float scale_x;
        float shear_x;
        float pad;
    };
    // An outline of 4: the pad is 2 + 4 × the pad scale.
    const Case cases[] = {{100, 0, 6}, {100, 0.5f, 8}, {200, 0, 10}, {50, 0, 6}, {100, -1, 10}};
    for (const Case& c : cases) {
        ActiveTextLayer l = caption("ab");
        TextRunSpec r = run(0, 2);
        r.scale_x = c.scale_x;
        r.shear_x = c.shear_x;
        r.outline = TextStrokeSpec{{0, 0, 0, 1}, 4, 4, 4, StrokePosition::Outer};
        l.runs = {r};
        EXPECT_FLOAT_EQ(canvas_padding(l, 1.0f), c.pad) << c.scale_x << " " << c.shear_x;
    }
    ActiveTextLayer shadowed = caption("ab");
    shadowed.shadow = TextShadowSpec{{0, 0, 0, 1}, -3, 1, 2};
    EXPECT_FLOAT_EQ(canvas_padding(shadowed, 2.0f), 4 + 5);
}

TEST_F(Rasterize2dTest, EffectPathOnlyForWhatCairoCannotDraw) {
    struct Case {
        const char* what;
        void (*edit)(TextRunSpec&);
        bool effect;
    };
    const Case cases[] = {
        {"plain", [](TextRunSpec&) {}, false},
        {"shadow", [](TextRunSpec& r) { r.shadow = TextShadowSpec{{0, 0, 0, 1}, 2, 2, 0}; }, false},
        {"even outline", [](TextRunSpec& r) { r.outline = TextStrokeSpec{{0, 0, 0, 1}, 2, 2, 2}; }, false},
        {"uneven outline", [](TextRunSpec& r) { r.outline = TextStrokeSpec{{0, 0, 0, 1}, 2, 2, 2.0001f}; }, true},
        {"blur", [](TextRunSpec& r) { r.blur_radius = 0.5f; }, true},
        {"edge blur", [](TextRunSpec& r) { r.edge_blur_passes = 1; }, true},
        {"drawing", [](TextRunSpec& r) { r.ass_drawing = types::caption::CaptionAssDrawing{}; }, true},
    };
    for (const Case& c : cases) {
        ActiveTextLayer l = caption("ab");
        TextRunSpec r = run(0, 2);
        c.edit(r);
        l.runs = {r};
        EXPECT_EQ(needs_effect_path(l), c.effect) << c.what;
    }
}

TEST_F(Rasterize2dTest, TransformedRectCorners) {
    struct Case {
        float rotation_z, scale_x, scale_y, shear_x, shear_y;
        Bounds expected;
    };
    // The rectangle (0, 0, 10, 4) about shear origin (0, 0) and rotation origin (5, 2).
    const Case cases[] = {
        {0, 1, 1, 0, 0, {0, 0, 10, 4}},
        {90, 1, 1, 0, 0, {3, -3, 7, 7}},  // clockwise on screen, y up
        {0, 1, 1, 0.5f, 0, {0, 0, 12, 4}},
        {0, 2, 1, 0.5f, 0, {0, 0, 14, 4}},  // the shear carried into scaled space
        {0, 1, 0, 0.5f, 0.5f, {0, 0, 10, 4}},  // no vertical scale: no horizontal shear
    };
    for (const Case& c : cases) {
        RunPaintStyle style;
        style.rotation_z = c.rotation_z;
        style.scale_x = c.scale_x;
        style.scale_y = c.scale_y;
        style.shear_x = c.shear_x;
        style.shear_y = c.shear_y;
        Bounds b;
        b.include_transformed_rect(0, 0, 10, 4, style, 0, 0, 5, 2);
        const double e = 1e-9;
        EXPECT_NEAR(b.min_x, c.expected.min_x, e) << c.rotation_z << " " << c.shear_x;
        EXPECT_NEAR(b.min_y, c.expected.min_y, e);
        EXPECT_NEAR(b.max_x, c.expected.max_x, e);
        EXPECT_NEAR(b.max_y, c.expected.max_y, e);
    }
    Bounds ignored;
    ignored.include(NAN, 3);
    EXPECT_EQ(ignored.min_y, 3);
    EXPECT_FALSE(std::isfinite(ignored.min_x));
}

TEST_F(Rasterize2dTest, UnusableOriginTurnsAboutTheAnchor) {
    ActiveTextLayer about_anchor = caption("Hello");
    about_anchor.angle = 30;
    TextRunSpec r = run(0, 5);
    r.angle = 30;
    about_anchor.runs = {r};
    auto expected = rasterize_2d(about_anchor, 1.0f);
    ASSERT_TRUE(expected);
    for (auto origin : {types::caption::CaptionAssOrigin{100, 100, 0, 288},
                        types::caption::CaptionAssOrigin{NAN, 100, 384, 288},
                        types::caption::CaptionAssOrigin{100, 100, 384, INFINITY}}) {
        ActiveTextLayer l = about_anchor;
        l.ass_origin = origin;
        auto b = rasterize_2d(l, 1.0f);
        ASSERT_TRUE(b);
        EXPECT_EQ(*b, *expected);
    }
    ActiveTextLayer moved = about_anchor;
    moved.ass_origin = types::caption::CaptionAssOrigin{100, 100, 384, 288};
    auto b = rasterize_2d(moved, 1.0f);
    ASSERT_TRUE(b);
    // The same turned box about another point: only the anchor moves.
    EXPECT_NE(std::make_pair(b->anchor_x, b->anchor_y), std::make_pair(expected->anchor_x, expected->anchor_y));
}

TEST_F(Rasterize2dTest, BackgroundTurnsAndTextLiesOverIt) {
    ActiveTextLayer l = caption("H");
    l.anchor_x = 0.5f;
    l.anchor_y = 0.5f;
    l.background = TextBackgroundSpec{{0, 0, 1, 1}, 4, 0};
    auto flat = rasterize_2d(l, 1.0f);
    ASSERT_TRUE(flat);
    // The anchor pixel is inside the H's plate; text is white, over blue.
    l.angle = 45;
    auto turned = rasterize_2d(l, 1.0f);
    ASSERT_TRUE(turned);
    EXPECT_GT(turned->width, flat->width);
    EXPECT_GT(turned->height, flat->height);
    const auto px = [](const CaptionBitmap& b, int x, int y) { return &b.pixels[(std::size_t(y) * b.width + x) * 4]; };
    // Corners of a turned plate are empty; its centre is painted.
    EXPECT_EQ(px(*turned, 0, 0)[3], 0);
    const auto* centre = px(*turned, int(turned->anchor_x), int(turned->anchor_y));
    EXPECT_EQ(centre[3], 255);
}

TEST_F(Rasterize2dTest, CaptionLayoutKeepsTheTextsOwnHeight) {
    ActiveTextLayer l = caption("Hi");
    l.box_height = 400;
    auto framed = rasterize_2d(l, 1.0f);
    l.caption_layout = true;
    auto own = rasterize_2d(l, 1.0f);
    ASSERT_TRUE(framed && own);
    // Framed, the anchor sits halfway down the 400-pixel box, far below the
    // text at its top; a caption layout keeps it at the text's own middle.
    EXPECT_GT(framed->height, 190u);
    EXPECT_LT(own->height, 100u);
}

TEST_F(Rasterize2dTest, BlurredRunGoesThroughTheEffectPlanes) {
    ActiveTextLayer l = caption("Hi");
    TextRunSpec r = run(0, 2);
    l.runs = {r};
    auto sharp = rasterize_2d(l, 1.0f);
    l.runs[0].blur_radius = 3;
    auto soft = rasterize_2d(l, 1.0f);
    ASSERT_TRUE(sharp && soft);
    EXPECT_GT(soft->width, sharp->width);  // blur pad 9
    // Blur spreads the same ink: the sum stays within a few percent.
    const double ratio = double(alpha_sum(*soft)) / double(alpha_sum(*sharp));
    EXPECT_NEAR(ratio, 1.0, 0.05);
}

TEST_F(Rasterize2dTest, HugeValuesAreRefusedNotAllocated) {
    for (float v : {1e30f, INFINITY, NAN}) {
        ActiveTextLayer l = caption("a");
        TextRunSpec r = run(0, 1);
        r.outline = TextStrokeSpec{{0, 0, 0, 1}, v, v, v};
        l.runs = {r};
        auto b = rasterize_2d(l, 1.0f);
        if (std::isnan(v)) continue;  // NaN widths are ignored by the pad's maximum
        ASSERT_FALSE(b) << v;
        EXPECT_NE(b.error().detail().find("transformed caption width"), std::string::npos) << b.error();
    }
}

}  // namespace
}  // namespace tavik::preview::text_raster::transformed
