#include "preview/text_types.hpp"

#include <gtest/gtest.h>

#include "preview/preview_error.hpp"

namespace tavik::preview {
namespace {

TEST(ActiveTextLayer, DefaultsDrawWhiteHelveticaLeftAlignedAtTheCentre) {
    const ActiveTextLayer layer;
    EXPECT_EQ(layer.font_family, "Helvetica");
    EXPECT_EQ(layer.font_size, 12.0f);
    EXPECT_EQ(layer.fill_color, (Rgba{1, 1, 1, 1}));
    EXPECT_EQ(layer.align, LineAlign::Left);
    EXPECT_EQ(layer.wrap_style, 1);
    EXPECT_EQ(layer.frame_width, 1u);
    EXPECT_EQ(layer.frame_height, 1u);
    EXPECT_EQ(layer.anchor_x, 0.5f);
    EXPECT_EQ(layer.anchor_y, 0.5f);
    EXPECT_EQ(layer.scale_x, 100.0f);
    EXPECT_EQ(layer.spatial_scale_y, 1.0f);
    EXPECT_EQ(layer.crop_width, 1.0f);
    EXPECT_EQ(layer.crop_height, 1.0f);
    EXPECT_EQ(layer.opacity, 1.0f);
    EXPECT_EQ(layer.line_height, 1.0f);
    EXPECT_FALSE(layer.motion || layer.ass_clip || layer.shadow || layer.box_width || layer.wrap_width ||
                 layer.box_height || layer.stroke || layer.ass_origin || layer.background || layer.font_weight);
    EXPECT_TRUE(layer.runs.empty() && layer.extra_strokes.empty() && layer.title_layers.empty());
    EXPECT_FALSE(layer.transformed || layer.caption_layout || layer.aux_flag || layer.bold);
}

TEST(ActiveTextLayer, CopiesAreDeep) {
    ActiveTextLayer layer;
    layer.content = "one\ntwo";
    TextRunSpec run;
    run.ass_drawing = types::caption::CaptionAssDrawing{.drawing = "m 0 0 l 10 0 10 10"};
    run.karaoke = types::caption::CaptionKaraoke{.progress = 0.5f, .secondary_color = "#ff0000"};
    layer.runs.push_back(run);
    layer.ass_clip = types::caption::CaptionAssClip{640, 360, {types::caption::ClipRect{.x1 = 10, .y1 = 5}}};
    ActiveTextLayer copy = layer;
    layer.runs[0].ass_drawing->drawing = "m 1 1";
    layer.ass_clip->shapes.clear();
    layer.content.clear();
    EXPECT_EQ(copy.content, "one\ntwo");
    EXPECT_EQ(copy.runs[0].ass_drawing->drawing, "m 0 0 l 10 0 10 10");
    EXPECT_EQ(copy.runs[0].karaoke->secondary_color, "#ff0000");
    EXPECT_EQ(copy.ass_clip->shapes.size(), 1u);
}

TEST(TextTypes, AlignmentAndColourFallback) {
    EXPECT_EQ(line_align_from(types::clip::TextAlign::Center), LineAlign::Center);
    EXPECT_EQ(line_align_from(types::clip::TextAlign::Left), LineAlign::Left);
    EXPECT_EQ(line_align_from(types::clip::TextAlign::Right), LineAlign::Right);
    EXPECT_EQ(color_or_white("#00ff0080"), (Rgba{0, 1, 0, 128 / 255.0f}));
    EXPECT_EQ(color_or_white("red"), (Rgba{1, 1, 1, 1}));
    EXPECT_EQ(color_or_white(""), (Rgba{1, 1, 1, 1}));
}

TEST(MetalPreviewError, RasterisationMessagesCarryTheirDetail) {
    EXPECT_EQ(MetalPreviewError::text_rasterization("CTLineCreateWithAttributedString").to_string(),
              "text rasterization failed: CTLineCreateWithAttributedString");
    EXPECT_EQ(MetalPreviewError::graphics_rasterization("invalid shape dimensions: 0x5").to_string(),
              "graphics rasterization failed: invalid shape dimensions: 0x5");
    EXPECT_EQ(MetalPreviewError::text_rasterization("").to_string(), "text rasterization failed: ");
}

}  // namespace
}  // namespace tavik::preview
