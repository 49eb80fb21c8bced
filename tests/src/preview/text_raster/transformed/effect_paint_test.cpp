#include "preview/text_raster/transformed/effect_paint.hpp"

#include <cairo.h>

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "preview/text_raster/ass_drawing.hpp"
#include "src/preview/text_raster/coverage_compare.hpp"
#include "support/libass_renderer.hpp"

namespace tavik::preview::text_raster::transformed {
namespace {

constexpr std::uint32_t W = 11, H = 11;

// One opaque pixel at the centre.
Plane centre_dot() {
    Plane p(W * H, 0);
    p[5 * W + 5] = 255;
    return p;
}

std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& canvas, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t(y) * W + x) * 4;
    return {canvas[i], canvas[i + 1], canvas[i + 2], canvas[i + 3]};
}

using Px = std::array<std::uint8_t, 4>;
constexpr Px kNone{0, 0, 0, 0};
constexpr Px kRed{0, 0, 255, 255};
constexpr Px kBlue{255, 0, 0, 255};
constexpr Px kWhite{255, 255, 255, 255};

TEST(EffectPaint, MaskLayerDrawsOnlyWhiteCoverage) {
    ActiveTextLayer layer;
    layer.fill_color = {1, 0, 0, 1};
    layer.stroke = TextStrokeSpec{};
    layer.shadow = TextShadowSpec{};
    layer.background = TextBackgroundSpec{};
    TextRunSpec shown;
    shown.fill_color = {0, 0, 0, 0};
    shown.outline = TextStrokeSpec{.color = {0, 0, 0, 0.5f}};
    shown.blur_radius = 3;
    shown.edge_blur_passes = 2;
    shown.shear_x = 0.25f;
    shown.karaoke = types::caption::CaptionKaraoke{};
    shown.ass_drawing = types::caption::CaptionAssDrawing{.drawing = "m 0 0 l 1 1"};
    TextRunSpec hidden;
    hidden.fill_color = {1, 1, 1, 0};
    hidden.shadow = TextShadowSpec{.color = {0, 0, 0, 0}};
    layer.runs = {shown, hidden};

    const ActiveTextLayer mask = effect_mask_layer(layer);
    EXPECT_EQ(mask.fill_color, (Rgba{1, 1, 1, 1}));
    EXPECT_FALSE(mask.stroke || mask.shadow || mask.background);
    ASSERT_EQ(mask.runs.size(), 2u);
    EXPECT_EQ(mask.runs[0].fill_color, (Rgba{1, 1, 1, 1}));  // its outline shows
    EXPECT_EQ(mask.runs[1].fill_color, (Rgba{1, 1, 1, 0}));  // nothing of it shows
    EXPECT_FALSE(mask.runs[0].outline || mask.runs[0].shadow || mask.runs[0].karaoke || mask.runs[1].shadow);
    EXPECT_EQ(mask.runs[0].blur_radius, 0);
    EXPECT_EQ(mask.runs[0].edge_blur_passes, 0);
    EXPECT_EQ(mask.runs[0].shear_x, 0.25f);     // geometry is kept
    EXPECT_TRUE(mask.runs[0].ass_drawing);
}

TEST(EffectPaint, WithoutEffectsTheFillIsCompositedAsDrawn) {
    std::vector<std::uint8_t> canvas(W * H * 4, 0);
    composite_run_planes(canvas, W, H, centre_dot(), RunPlaneStyle{});
    EXPECT_EQ(pixel(canvas, 5, 5), kWhite);
    EXPECT_EQ(pixel(canvas, 4, 5), kNone);
}

TEST(EffectPaint, OutlineWidthsDilatePerAxisAndOuterOnesSpareTheGlyph) {
    std::vector<std::uint8_t> canvas(W * H * 4, 0);
    RunPlaneStyle style;
    style.fill_color = {0, 0, 0, 0};  // only the outline shows
    style.outline = TextStrokeSpec{.color = {1, 0, 0, 1}, .width_x = 2, .width_y = 0, .position = StrokePosition::Outer};
    composite_run_planes(canvas, W, H, centre_dot(), style);
    EXPECT_EQ(pixel(canvas, 3, 5), kRed);
    EXPECT_EQ(pixel(canvas, 7, 5), kRed);
    EXPECT_EQ(pixel(canvas, 2, 5), kNone);
    EXPECT_EQ(pixel(canvas, 5, 4), kNone);  // no vertical dilation
    EXPECT_EQ(pixel(canvas, 5, 5), kNone);  // the glyph is cut out of an outer outline

    std::vector<std::uint8_t> centred(W * H * 4, 0);
    style.outline->position = StrokePosition::Center;
    style.scale_y = -2;  // scales count by magnitude
    style.outline->width_y = 1;
    composite_run_planes(centred, W, H, centre_dot(), style);
    EXPECT_EQ(pixel(centred, 5, 5), kRed);  // centred outlines keep the full dilation
    EXPECT_EQ(pixel(centred, 5, 3), kRed);  // 2 × 1 rows up
    EXPECT_EQ(pixel(centred, 5, 2), kNone);
}

TEST(EffectPaint, ShadowIsCastFromTheWholeDilatedShapeThenOutlineThenFill) {
    std::vector<std::uint8_t> canvas(W * H * 4, 0);
    RunPlaneStyle style;
    style.outline = TextStrokeSpec{.color = {1, 0, 0, 1}, .width_x = 1, .width_y = 1, .position = StrokePosition::Outer};
    style.shadow = TextShadowSpec{.color = {0, 0, 1, 1}, .offset_x = 0, .offset_y = 2.5f};
    composite_run_planes(canvas, W, H, centre_dot(), style);
    EXPECT_EQ(pixel(canvas, 5, 5), kWhite);  // fill on top
    EXPECT_EQ(pixel(canvas, 4, 5), kRed);    // outline over the shadow
    EXPECT_EQ(pixel(canvas, 5, 7), kBlue);   // offset 2.5 rounds to 3 rows down
    EXPECT_EQ(pixel(canvas, 4, 8), kBlue);   // the dilated corner casts too
    EXPECT_EQ(pixel(canvas, 5, 10), kNone);
}

TEST(EffectPaint, BlurScalesWithTheLargerGlyphScale) {
    RunPlaneStyle style;
    style.blur_radius = 1;
    style.scale_x = 2;  // Z = max(2, 1, 1) × 1 = 2: boxes 1, 1, 2
    std::vector<std::uint8_t> canvas(W * H * 4, 0);
    composite_run_planes(canvas, W, H, centre_dot(), style);
    Plane expected = centre_dot();
    apply_blurs(expected, W, H, 0, 2);
    std::vector<std::uint8_t> reference(W * H * 4, 0);
    composite_color_bgra(reference, expected, {1, 1, 1, 1});
    EXPECT_EQ(canvas, reference);
}

TEST(EffectPaint, DrawRunPaintsTheShapesCoverageInLayoutSpace) {
    std::vector<std::uint8_t> canvas(W * H * 4, 0);
    RunPlaneStyle style;
    style.fill_color = {0, 0, 1, 1};
    const auto paint = [](cairo_t* cr) {
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_rectangle(cr, 0, 0, 2, 1);
        cairo_fill(cr);
    };
    ASSERT_TRUE(draw_run(canvas, W, H, paint, style, 3, 4));
    // Layout y 4..5 counted up from the bottom is row 11 − 5 = 6.
    EXPECT_EQ(pixel(canvas, 3, 6), kBlue);
    EXPECT_EQ(pixel(canvas, 4, 6), kBlue);
    EXPECT_EQ(pixel(canvas, 5, 6), kNone);
    EXPECT_EQ(pixel(canvas, 3, 4), kNone);
    EXPECT_EQ(pixel(canvas, 3, 7), kNone);
}

TEST(EffectPaint, ExtremeStyleValuesStayDefined) {
    std::vector<std::uint8_t> canvas(W * H * 4, 0);
    RunPlaneStyle style;
    style.outline = TextStrokeSpec{.color = {1, 1, 1, 1}, .width_x = 1e30f, .width_y = INFINITY};
    style.shadow = TextShadowSpec{.color = {1, 1, 1, 1}, .offset_x = -1e30f, .offset_y = std::nanf(""), .blur = 1e9f};
    style.blur_radius = 100;
    style.edge_blur_passes = 3;
    composite_run_planes(canvas, W, H, centre_dot(), style);
    SUCCEED();
}


// libass as the reference for the blurs: a drawing with \blur and \be
// against our coverage of the same drawing blurred by the effect planes.
TEST(EffectPaint, BlursMatchLibass) {
    struct Case {
        const char* tags;
        float blur;
        std::uint8_t passes;
    };
    const Case cases[] = {{"\\blur4", 4, 0}, {"\\blur1.5", 1.5f, 0}, {"\\be2", 0, 2}, {"\\blur2\\be1", 2, 1}};
    constexpr int kW = 320, kH = 200;
    const char* drawing = "m 0 0 l 120 0 120 80 60 120 0 80";
    tavik::test::LibassRenderer ass(kW, kH);
    for (const auto& c : cases) {
        const std::string text = std::string("{\\an7\\pos(100,40)\\p1") + c.tags + "}" + drawing;
        const auto reference = test_support::libass_alpha(ass.render(text, 1000, 500));
        std::vector<std::uint8_t> canvas(std::size_t(kW) * kH * 4, 0);
        RunPlaneStyle style;
        style.blur_radius = c.blur;
        style.edge_blur_passes = c.passes;
        const auto paint = [&](cairo_t* cr) {
            // Back to rows for the drawing: layout space is y up.
            cairo_translate(cr, 0, kH);
            cairo_scale(cr, 1, -1);
            text_raster::append_drawing_path(cr, drawing, {100, 1, 40, 1}, 64.0);
            cairo_set_source_rgba(cr, 1, 1, 1, 1);
            cairo_fill(cr);
        };
        ASSERT_TRUE(draw_run(canvas, kW, kH, paint, style, 0, 0));
        const auto ours = test_support::alpha_plane(canvas);
        test_support::expect_same_coverage(ours, reference, kW, c.tags);
    }
}

}  // namespace
}  // namespace tavik::preview::text_raster::transformed
