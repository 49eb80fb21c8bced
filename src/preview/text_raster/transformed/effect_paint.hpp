#pragma once
// The effect path of the transformed rasteriser: each visible run is drawn
// alone as white coverage, and its shadow, outline and fill planes are made
// from that coverage on the CPU (dilation, shift, blurs) and composited onto
// the layer canvas in that order. Used where cairo cannot draw the effect
// directly: blur, ASS edge blur, vector drawings, outlines whose x and y
// widths differ.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "preview/preview_error.hpp"
#include "preview/text_raster/transformed/alpha_effects.hpp"
#include "preview/text_types.hpp"

typedef struct _cairo cairo_t;

namespace tavik::preview::text_raster::transformed {

// What the effect planes read of a run's paint style.
struct RunPlaneStyle {
    std::optional<TextShadowSpec> shadow;
    std::optional<TextStrokeSpec> outline;  // width_x, width_y and position are read
    Rgba fill_color{1, 1, 1, 1};
    float scale_x = 1;  // fractions, not percent
    float scale_y = 1;
    float blur_radius = 0;
    std::uint8_t edge_blur_passes = 0;
};

// The copy of `layer` that only draws coverage: white text with no stroke,
// shadow or background; every run white, opaque when it shows anything and
// transparent otherwise, without outline, shadow, blur or karaoke. Geometry
// (scales, shears, rotations, drawings) is unchanged.
ActiveTextLayer effect_mask_layer(const ActiveTextLayer& layer);

// Shadow, outline and fill planes of one run's coverage composited onto the
// canvas (premultiplied BGRA, width × height × 4 bytes).
void composite_run_planes(std::span<std::uint8_t> canvas, std::uint32_t width, std::uint32_t height,
                          Plane coverage, const RunPlaneStyle& style);

// Paints one run: `paint_shape` draws its coverage (white, any alpha) in
// layout space (y up, origin at the canvas's bottom left, then moved by the
// canvas translation) on a cleared canvas-sized surface; the planes of that
// coverage are then composited.
std::expected<void, MetalPreviewError> draw_run(std::span<std::uint8_t> canvas, std::uint32_t width,
                                                std::uint32_t height,
                                                const std::function<void(cairo_t*)>& paint_shape,
                                                const RunPlaneStyle& style, double translate_x,
                                                double translate_y);

}  // namespace tavik::preview::text_raster::transformed
