// libass as the reference rasteriser for transformed captions: the same
// event drawn by libass and by the caption entry point, our bitmap placed
// at its anchor in a frame of the script's size, compared by coverage.
// Drawings keep the comparison free of font differences. Layers turn
// clockwise for a positive angle and shear y-up space, as titles do: the
// caption's \frz arrives negated.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "preview/text_layer.hpp"
#include "src/preview/text_raster/coverage_compare.hpp"
#include "src/preview/text_raster/fixture_fonts.hpp"
#include "support/libass_renderer.hpp"

namespace tavik::preview::text_raster {
namespace {

constexpr int kW = 640, kH = 360;
constexpr const char* kDrawing = "m 0 0 l 120 0 120 80 60 120 0 80";

struct Tags {
    float angle = 0, scale_x = 100, shear_x = 0, rotation_x = 0, rotation_y = 0;
    std::optional<types::caption::CaptionAssOrigin> origin;
    std::optional<types::caption::CaptionAssClip> clip;
    float border = 0, blur = 0;
    std::uint8_t edge_passes = 0;
    std::optional<TextShadowSpec> shadow;
    float center_dx = 0;  // where libass's picture lies further right
};

ActiveTextLayer drawing_layer(const Tags& tags) {
    ActiveTextLayer l;
    l.content = "\xEF\xBF\xBC";
    l.font_family = "DejaVu Sans";
    l.font_size = 1;
    l.transformed = true;
    l.caption_layout = true;
    l.frame_width = kW;
    l.frame_height = kH;
    l.center_x = 100 + tags.center_dx;  // \an7\pos(100,50)
    l.center_y = 50;
    l.anchor_x = 0;
    l.anchor_y = 0;
    l.ass_origin = tags.origin;
    l.ass_clip = tags.clip;
    TextRunSpec r;
    r.font_family = "DejaVu Sans";
    r.font_size = 1;
    r.length_utf16 = 1;
    r.play_res_x = kW;
    r.play_res_y = kH;
    r.ass_drawing = types::caption::CaptionAssDrawing{1, 0, kW, kH, kDrawing};
    r.angle = tags.angle;
    r.scale_x = tags.scale_x;
    r.shear_x = tags.shear_x;
    r.rotation_x = tags.rotation_x;
    r.rotation_y = tags.rotation_y;
    r.perspective_play_res_y = kH;
    if (tags.border > 0) {
        // The helper compares libass's fill images only: our outline is
        // made transparent, so the fill is compared as placed beside it.
        r.outline = TextStrokeSpec{{0, 0, 0, 0}, tags.border, tags.border, tags.border, StrokePosition::Outer};
    }
    r.blur_radius = tags.blur;
    r.edge_blur_passes = tags.edge_passes;
    r.shadow = tags.shadow;
    l.runs = {r};
    return l;
}

// Our bitmap's coverage in a frame, its anchor on the layer's centre.
test_support::Plane placed(const CaptionBitmap& b, const ActiveTextLayer& l) {
    test_support::Plane frame(std::size_t(kW) * kH, 0);
    const long ox = std::lround(l.center_x - b.anchor_x);
    const long oy = std::lround(l.center_y - b.anchor_y);
    for (std::uint32_t y = 0; y < b.height; ++y) {
        for (std::uint32_t x = 0; x < b.width; ++x) {
            const long fx = ox + long(x), fy = oy + long(y);
            if (fx < 0 || fy < 0 || fx >= kW || fy >= kH) continue;
            frame[std::size_t(fy) * kW + std::size_t(fx)] = b.pixels[(std::size_t(y) * b.width + x) * 4 + 3];
        }
    }
    return frame;
}

// libass's picture of the event against ours of the layer.
void expect_like_libass(tavik::test::LibassRenderer& ass, const std::string& event, const ActiveTextLayer& layer,
                        const char* label) {
    const auto reference = test_support::libass_alpha(ass.render(event, 1000, 500));
    auto bitmap = rasterize_caption_bitmap(layer, 1.0f);
    ASSERT_TRUE(bitmap) << label << ": " << bitmap.error();
    test_support::expect_same_coverage(placed(*bitmap, layer), reference, kW, label);
}

TEST(TransformedAgainstLibass, DrawingCoverage) {
    testing::use_fixture_fonts();
    using types::caption::CaptionAssClip;
    using types::caption::ClipRect;
    struct Case {
        const char* tags;
        Tags ours;
    };
    const Case cases[] = {
        {"", {}},
        {"\\frz30", {.angle = -30}},
        {"\\fscx150", {.scale_x = 150}},
        {"\\org(300,200)\\frz-20", {.angle = 20, .origin = types::caption::CaptionAssOrigin{300, 200, kW, kH}}},
        {"\\clip(120,60,180,200)", {.clip = CaptionAssClip{kW, kH, {ClipRect{false, 120, 60, 180, 200}}}}},
        {"\\frx30", {.rotation_x = 30}},
        {"\\bord4", {.border = 4}},
        {"\\blur3", {.blur = 3}},
        {"\\be2", {.edge_passes = 2}},
        {"\\fscx150\\frz-30\\bord2", {.angle = 30, .scale_x = 150, .border = 2}},
        {"\\fry40", {.rotation_y = 40}},
        // Drawings take the effect path, whose shadow offsets point down the
        // rows as the script's do.
        {"\\shad4", {.shadow = TextShadowSpec{{0, 0, 0, 1}, 4, 4, 0}}},
        {"\\iclip(120,60,180,200)", {.clip = CaptionAssClip{kW, kH, {ClipRect{true, 120, 60, 180, 200}}}}},
        // A layer shears about its baseline (y up), libass about the event's
        // position, here the drawing's top: the same shape, 0.3 × 120 px on.
        {"\\fax0.3", {.shear_x = -0.3f, .center_dx = 36}},
    };
    tavik::test::LibassRenderer ass(kW, kH);
    for (const Case& c : cases) {
        expect_like_libass(ass, std::string("{\\an7\\pos(100,50)\\p1") + c.tags + "}" + kDrawing,
                           drawing_layer(c.ours), c.tags);
    }
}

}  // namespace
}  // namespace tavik::preview::text_raster

namespace tavik::preview::text_raster {
namespace {

// \kf half sung: the sung colour covers as many columns as libass's.
TEST(TransformedAgainstLibass, SweepKaraokeColumns) {
    testing::use_fixture_fonts();
    tavik::test::LibassRenderer ass(kW, kH);
    const std::string text = std::string("{\\an7\\pos(100,50)\\kf100\\p1}") + kDrawing;
    const auto frame = ass.render(text, 2000, 500);
    const int sung = frame.covered_columns(0xFFFFFF);
    const int waiting = frame.covered_columns(0x0000FF);  // the helper's blue karaoke colour
    ASSERT_GT(sung, 40);

    ActiveTextLayer layer = drawing_layer({});
    layer.runs[0].fill_color = {1, 1, 1, 1};
    layer.runs[0].karaoke =
        types::caption::CaptionKaraoke{types::caption::CaptionKaraokeMode::Sweep, 0.5f, 0, 1, "#0000ff"};
    auto bitmap = rasterize_caption_bitmap(layer, 1.0f);
    ASSERT_TRUE(bitmap) << bitmap.error();
    int ours_sung = 0, ours_waiting = 0;
    for (std::uint32_t x = 0; x < bitmap->width; ++x) {
        bool white = false, blue = false;
        for (std::uint32_t y = 0; y < bitmap->height; ++y) {
            const std::uint8_t* p = &bitmap->pixels[(std::size_t(y) * bitmap->width + x) * 4];
            if (p[3] < 128) continue;
            white |= p[0] > 128 && p[1] > 128 && p[2] > 128;
            blue |= p[0] > 128 && p[2] < 64;
        }
        ours_sung += white;
        ours_waiting += blue;
    }
    EXPECT_NEAR(ours_sung, sung, 2);
    EXPECT_NEAR(ours_waiting, waiting, 2);
}

}  // namespace
}  // namespace tavik::preview::text_raster

namespace tavik::preview::text_raster {
namespace {

// Text through the direct path against libass with the same face: libass
// sizes a face by its ascent plus descent, DejaVu Sans's 1.1641 em, so
// \fs is the em size times that.
constexpr float kEm = 72;
constexpr double kAscent = 1901.0 / 2048 * kEm;  // DejaVu Sans
constexpr const char* kText = "Wavy";

struct TextTags {
    float scale_x = 100, shear_x = 0;
    std::optional<TextShadowSpec> shadow;
    double center_dx = 0;  // where libass's picture lies further right
};

ActiveTextLayer text_layer(const TextTags& tags) {
    ActiveTextLayer l;
    l.content = kText;
    l.font_family = "DejaVu Sans";
    l.font_size = kEm;
    l.transformed = true;
    l.caption_layout = true;
    l.frame_width = kW;
    l.frame_height = kH;
    l.center_x = float(100 + tags.center_dx);  // \an7\pos(100,50)
    l.center_y = 50;
    l.anchor_x = 0;
    l.anchor_y = 0;
    TextRunSpec r;
    r.font_family = "DejaVu Sans";
    r.font_size = kEm;
    r.length_utf16 = std::uint32_t(l.content.size());
    r.scale_x = tags.scale_x;
    r.shear_x = tags.shear_x;
    r.shadow = tags.shadow;
    l.runs = {r};
    return l;
}

TEST(TransformedAgainstLibass, TextCoverage) {
    testing::use_fixture_fonts();
    struct Case {
        const char* tags;
        TextTags ours;
    };
    const Case cases[] = {
        {"", {}},
        // The run's font already carries its scale: glyphs are scaled once.
        {"\\fscx150", {.scale_x = 150}},
        {"\\fscx60", {.scale_x = 60}},
        // The direct path hands its offset to a y-up space: up is positive.
        {"\\shad3", {.shadow = TextShadowSpec{{0, 0, 0, 1}, 3, -3, 0}}},
        // Sheared about the baseline, not about the line's top as libass does.
        {"\\fax0.25", {.shear_x = -0.25f, .center_dx = 0.25 * kAscent}},
    };
    tavik::test::LibassRenderer ass(kW, kH);
    char size[32];
    std::snprintf(size, sizeof size, "%.4f", double(kEm) * 1.1641);
    for (const Case& c : cases) {
        expect_like_libass(ass, std::string("{\\an7\\pos(100,50)\\fnDejaVu Sans\\fs") + size + c.tags + "}" + kText,
                           text_layer(c.ours), c.tags);
    }
}

}  // namespace
}  // namespace tavik::preview::text_raster
