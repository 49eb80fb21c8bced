#include "preview/text_raster/ass_clip.hpp"

#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include <fstream>

#include "src/preview/text_raster/coverage_compare.hpp"
#include "support/libass_renderer.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::preview::text_raster {
namespace {

using types::caption::CaptionAssClip;
using types::caption::ClipDrawing;
using types::caption::ClipRect;

CaptionBitmap opaque_bitmap(std::uint32_t w, std::uint32_t h, std::uint8_t value = 255) {
    return CaptionBitmap{std::vector<std::uint8_t>(std::size_t(w) * h * 4, value), w, h, 0, 0};
}

// A layer whose bitmap lies at the frame origin: frame pixel = bitmap pixel.
ActiveTextLayer frame_layer(std::uint32_t w, std::uint32_t h, CaptionAssClip clip) {
    ActiveTextLayer layer;
    layer.frame_width = w;
    layer.frame_height = h;
    layer.ass_clip = std::move(clip);
    return layer;
}

std::uint8_t alpha_at(const CaptionBitmap& b, std::uint32_t x, std::uint32_t y) {
    return b.pixels[(std::size_t(y) * b.width + x) * 4 + 3];
}

TEST(AssClip, NoClipLeavesTheBitmapUnchanged) {
    auto bitmap = opaque_bitmap(8, 4, 77);
    const auto before = bitmap;
    ASSERT_TRUE(apply_ass_clip(bitmap, ActiveTextLayer{}));
    EXPECT_EQ(bitmap, before);
}

TEST(AssClip, EmptyRectangleHidesAllAndItsInverseNothing) {
    auto hidden = opaque_bitmap(20, 20);
    ASSERT_TRUE(apply_ass_clip(hidden, frame_layer(20, 20, {20, 20, {ClipRect{.x0 = 0, .y0 = 0, .x1 = 0, .y1 = 10}}})));
    EXPECT_EQ(test_support::alpha_sum(test_support::alpha_plane(hidden.pixels)), 0);

    auto kept = opaque_bitmap(20, 20);
    ASSERT_TRUE(apply_ass_clip(
        kept, frame_layer(20, 20, {20, 20, {ClipRect{.inverse = true, .x0 = 0, .y0 = 0, .x1 = 0, .y1 = 10}}})));
    EXPECT_EQ(kept, opaque_bitmap(20, 20));
}

TEST(AssClip, ScriptCoordinatesScaleToTheFrameAndMoveWithThePlacement) {
    // Script 384 × 288 on 1920 × 1080: sx = 5, sy = 3.75.
    auto bitmap = opaque_bitmap(200, 200);
    bitmap.anchor_x = 50;  // the bitmap's anchor lies at frame point (500, 300)
    bitmap.anchor_y = 40;
    auto layer = frame_layer(1920, 1080, {384, 288, {ClipRect{.x0 = 90, .y0 = 72, .x1 = 110, .y1 = 96}}});
    layer.center_x = 500;
    layer.center_y = 300;
    ASSERT_TRUE(apply_ass_clip(bitmap, layer));
    // Frame columns 450..550, rows 270..360 → bitmap columns 0..100, rows 10..100.
    const auto box = test_support::covered_box(test_support::alpha_plane(bitmap.pixels), 200);
    ASSERT_TRUE(box);
    EXPECT_EQ(std::tie(box->x0, box->y0, box->x1, box->y1), std::make_tuple(0, 10, 100, 100));
    EXPECT_EQ(alpha_at(bitmap, 99, 99), 255);
    EXPECT_EQ(alpha_at(bitmap, 100, 50), 0);
}

TEST(AssClip, MaskMultipliesEveryByteWithIntegerRounding) {
    CaptionBitmap bitmap{{200, 200, 200, 200, 200, 200, 200, 200}, 2, 1, 0, 0};
    const std::uint8_t mask[] = {0, 0, 0, 128, 0, 0, 0, 255};
    multiply_by_mask(bitmap, mask, 2, false);
    EXPECT_EQ(bitmap.pixels, (std::vector<std::uint8_t>{100, 100, 100, 100, 200, 200, 200, 200}));
    CaptionBitmap inverse{{200, 200, 200, 200, 200, 200, 200, 200}, 2, 1, 0, 0};
    multiply_by_mask(inverse, mask, 2, true);  // 255 − 128 = 127 gives 100 as well
    EXPECT_EQ(inverse.pixels, (std::vector<std::uint8_t>{100, 100, 100, 100, 0, 0, 0, 0}));
}

TEST(AssClip, DrawingScaleDividesCoordinates) {
    const auto covered = [](std::uint32_t scale) {
        auto bitmap = opaque_bitmap(100, 100);
        const auto result = apply_ass_clip(
            bitmap, frame_layer(100, 100, {100, 100, {ClipDrawing{.scale = scale, .drawing = "m 0 0 l 80 0 80 80 0 80"}}}));
        EXPECT_TRUE(result);
        return test_support::alpha_sum(test_support::alpha_plane(bitmap.pixels)) / 255;
    };
    EXPECT_EQ(covered(1), 80 * 80);
    EXPECT_EQ(covered(0), 80 * 80);  // below 1 counts as 1
    EXPECT_EQ(covered(2), 40 * 40);
    EXPECT_EQ(covered(3), 20 * 20);
    // 2^32 is computed in floating point like any level: the shape shrinks to
    // nothing rather than wrapping round to scale 1.
    EXPECT_EQ(covered(33), 0);
}

TEST(AssClip, ShapesMultiplyAndEmptyDrawingsAreSkipped) {
    auto bitmap = opaque_bitmap(100, 100);
    ASSERT_TRUE(apply_ass_clip(bitmap, frame_layer(100, 100, {100, 100,
                                                              {ClipRect{.x0 = 0, .y0 = 0, .x1 = 60, .y1 = 60},
                                                               ClipRect{.x0 = 40, .y0 = 20, .x1 = 100, .y1 = 100},
                                                               ClipDrawing{.drawing = "l 10 10"},
                                                               ClipRect{.inverse = true, .x0 = 50, .y0 = 0,
                                                                        .x1 = 100, .y1 = 100}}})));
    const auto plane = test_support::alpha_plane(bitmap.pixels);
    const auto box = test_support::covered_box(plane, 100);
    ASSERT_TRUE(box);
    EXPECT_EQ(std::tie(box->x0, box->y0, box->x1, box->y1), std::make_tuple(40, 20, 50, 60));
    EXPECT_EQ(test_support::alpha_sum(plane) / 255, 10 * 40);
}

TEST(AssClip, HugeBitmapIsRefusedBeforeAnyMask) {
    CaptionBitmap huge{{}, 32768, 32768, 0, 0};
    const auto result = apply_ass_clip(huge, frame_layer(1, 1, {1, 1, {ClipRect{.x1 = 1, .y1 = 1}}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "text rasterization failed: ASS clip mask size overflow");
}

TEST(AssClip, ExtremeDrawingNumbersDoNotFault) {
    auto bitmap = opaque_bitmap(64, 64);
    ASSERT_TRUE(apply_ass_clip(
        bitmap, frame_layer(64, 64, {64, 64, {ClipDrawing{.drawing = "m -1e999 -1e999 s 1e999 -1e999 1e999 1e999 "
                                                                      "-1e999 1e999 c m 0 0 l 1e999 0 0 1e999"}}})));
}

// libass as the reference: a drawing filling the whole frame, clipped.
TEST(AssClip, MatchesLibassClipAndInverseClip) {
    struct Case {
        const char* tag;
        types::caption::CaptionAssClipShape shape;
    };
    const Case cases[] = {
        {"\\clip(100,50,300,200)", ClipRect{.x0 = 100, .y0 = 50, .x1 = 300, .y1 = 200}},
        {"\\iclip(120.5,60.5,500.25,300.75)", ClipRect{.inverse = true, .x0 = 120.5, .y0 = 60.5, .x1 = 500.25, .y1 = 300.75}},
        {"\\clip(m 100 40 b 400 0 600 200 500 320 l 80 300)",
         ClipDrawing{.drawing = "m 100 40 b 400 0 600 200 500 320 l 80 300"}},
        {"\\iclip(2,m 200 100 l 1000 100 600 600)",
         ClipDrawing{.inverse = true, .scale = 2, .drawing = "m 200 100 l 1000 100 600 600"}},
    };
    tavik::test::LibassRenderer ass(640, 360);
    for (const auto& c : cases) {
        const std::string text = std::string("{\\an7\\pos(0,0)\\p1") + c.tag + "}m 0 0 l 640 0 640 360 0 360";
        const auto reference = test_support::libass_alpha(ass.render(text, 1000, 500));
        auto bitmap = opaque_bitmap(640, 360);
        ASSERT_TRUE(apply_ass_clip(bitmap, frame_layer(640, 360, {640, 360, {c.shape}})));
        test_support::expect_same_coverage(test_support::alpha_plane(bitmap.pixels), reference, 640, c.tag);
    }
}

// The libass helper itself checked once against ffmpeg's ass filter, which
// renders the same script through libass in a real pipeline.
TEST(AssClip, LibassHelperAgreesWithFfmpeg) {
    const std::string event = "{\\an7\\pos(0,0)\\p1\\iclip(m 100 40 b 400 0 600 200 500 320 l 80 300)}"
                              "m 0 0 l 640 0 640 360 0 360";
    tavik::test::LibassRenderer ass(640, 360);
    const auto helper = test_support::libass_alpha(ass.render(event, 1000, 0));

    tavik::test::ScratchDir dir("ass-clip-ffmpeg");
    const auto script = dir.path() / "clip.ass";
    std::ofstream(script) << "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\nWrapStyle: 2\n"
                             "ScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
                             "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
                             "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
                             "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                             "Style: Default,sans-serif,20,&H00FFFFFF,&H00FF0000,&H00000000,&H00000000,0,0,0,0,"
                             "100,100,0,0,1,0,0,7,0,0,0,1\n\n[Events]\n"
                             "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                             "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,"
                          << event << "\n";
    const auto frame = tavik::test::shell_output(
        "ffmpeg -v error -f lavfi -i color=c=black:s=640x360:d=1,format=rgb24 -vf ass=" +
        tavik::test::shell_quote(script.string()) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), std::size_t(640) * 360 * 3);
    test_support::Plane red(std::size_t(640) * 360);
    for (std::size_t i = 0; i < red.size(); ++i) red[i] = std::uint8_t((*frame)[i * 3]);
    test_support::expect_same_coverage(helper, red, 640, "ffmpeg -vf ass");
}

}  // namespace
}  // namespace tavik::preview::text_raster
