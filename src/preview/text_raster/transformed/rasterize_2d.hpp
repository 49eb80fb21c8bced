#pragma once
// Transformed text layers (ASS captions with per-run scale, shear and z
// rotation, a rotation origin, outlines, shadows, blur, drawings, a
// background box, karaoke sweeps and clips) drawn flat into one
// premultiplied BGRA bitmap with the layer's anchor. The canvas is sized
// from the transformed bounds of every run and refused past 8192 pixels a
// side before anything is allocated.
//
//   auto bitmap = rasterize_2d(layer, 1.0f);  // bitmap->anchor_x: the anchor's column

#include <cstdint>
#include <expected>
#include <limits>

#include "preview/preview_error.hpp"
#include "preview/text_raster/transformed/geometry.hpp"

namespace tavik::preview::text_raster::transformed {

inline constexpr double kMaxCanvasSide = 8192;

// Layout-space bounds; empty is min +inf, max -inf. NaN operands are
// ignored by every min and max.
struct Bounds {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();

    void include(double x, double y);
    // Grows by the four corners of the rectangle (x, y bottom left) after the
    // style's shear about the shear origin and rotation about the rotation
    // origin.
    void include_transformed_rect(double x, double y, double width, double height, const RunPaintStyle& style,
                                  double shear_origin_x, double shear_origin_y, double rotation_origin_x,
                                  double rotation_origin_y);
};

// "transformed caption width 8193px exceeds 8192px".
MetalPreviewError canvas_size_error(const char* dimension, double pixels);

// The canvas side `pixels` (already rounded up) checked against the limit.
std::expected<std::uint32_t, MetalPreviewError> checked_canvas_side(const char* dimension, double pixels);

// The room around the transformed bounds for outlines, shadows and blur,
// grown with the largest glyph scale and shear (f32 as drawn).
float canvas_padding(const ActiveTextLayer& layer, float scale);

// Whether the runs need the CPU effect planes: drawings, blur, edge blur,
// or outlines whose x and y widths differ.
bool needs_effect_path(const ActiveTextLayer& layer);

std::expected<CaptionBitmap, MetalPreviewError> rasterize_2d(const ActiveTextLayer& layer, float scale);

}  // namespace tavik::preview::text_raster::transformed
