#pragma once
// The box an inline ASS drawing takes in its line, made from the drawing's
// measured placement (`drawing_placement`).

#include <expected>

#include "preview/preview_error.hpp"
#include "preview/text_raster/attr_string.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::text_raster {

// Ascent, descent and width of the drawing's box, each at least 0 (NaN as 0).
std::expected<RunDelegate, MetalPreviewError> drawing_run_delegate(double ascent, double descent, double width);


}  // namespace tavik::preview::text_raster
