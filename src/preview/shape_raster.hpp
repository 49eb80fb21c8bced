#pragma once
// Title shapes (rectangles and ellipses with a fill and a stroke inside,
// centred on or outside their edge) drawn into bitmaps with a margin for
// the stroke: premultiplied BGRA for the preview, straight RGBA for baked
// assets.
//
//   auto shape = shape_bgra_bytes({.fill = red, .width = 100, .height = 50});
//   shape->width;  // 102: one pixel of margin on each side

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "preview/preview_error.hpp"
#include "preview/text_types.hpp"
#include "types/clip/title_layer.hpp"

namespace tavik::preview {

struct ShapeRasterSpec {
    std::optional<Rgba> fill;
    Rgba stroke_color{0, 0, 0, 1};
    float stroke_width = 0;  // pixels
    std::optional<StrokePosition> stroke_position;  // none: no stroke
    float width = 0;  // pixels
    float height = 0;
    types::clip::ShapeType shape_type = types::clip::ShapeType::Rectangle;
};

struct ShapeBitmap {
    std::vector<std::uint8_t> pixels;  // width × height × 4, rows top first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Premultiplied BGRA.
std::expected<ShapeBitmap, MetalPreviewError> shape_bgra_bytes(const ShapeRasterSpec& shape);
// Straight RGBA.
std::expected<ShapeBitmap, MetalPreviewError> shape_rgba_bytes(const ShapeRasterSpec& shape);

}  // namespace tavik::preview
