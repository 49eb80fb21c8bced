#pragma once
// The box an inline ASS drawing takes in its line, made from the drawing's
// measured placement.

#include <cstdint>
#include <expected>
#include <optional>

#include "preview/error.hpp"
#include "preview/text_raster/attr_string.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::text_raster {

// Ascent, descent and width of the drawing's box, each at least 0 (NaN as 0).
std::expected<RunDelegate, MetalPreviewError> drawing_run_delegate(double ascent, double descent, double width);

// The measured box of a drawing and its pixel factors.
struct DrawingBox {
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    double ascent = 0, descent = 0, width = 0;
    double x_factor = 0, y_factor = 0;
};

// The placement of a run's drawing for a frame of this size; none without
// a drawing.
std::optional<DrawingBox> drawing_placement_of(const TextRunSpec& run, std::uint32_t frame_width,
                                               std::uint32_t frame_height);

}  // namespace tavik::preview::text_raster
