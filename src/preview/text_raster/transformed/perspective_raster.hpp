#pragma once
// Transformed layers with ASS x or y rotations: runs grouped by their 3-D
// rotation, each group drawn flat by the 2-D rasteriser and warped through
// the perspective camera, the pieces laid over the layer's flat base (its
// background and text outside any run) around one anchor, and the layer's
// clip applied last, fixed to the frame.

#include <cstddef>
#include <expected>
#include <utility>
#include <vector>

#include "preview/preview_error.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::text_raster::transformed::perspective_raster {

// Runs [start, end) of equal rotation x, rotation y and script height, in
// order; runs of length 0 take part.
std::vector<std::pair<std::size_t, std::size_t>> run_groups(const ActiveTextLayer& layer);

// Premultiplied source-over of `pieces` in order, each placed so that its
// anchor lies on the common anchor; refused past 8192 pixels a side.
std::expected<CaptionBitmap, MetalPreviewError> composite(const std::vector<CaptionBitmap>& pieces);

std::expected<CaptionBitmap, MetalPreviewError> rasterize(const ActiveTextLayer& layer, float scale);

}  // namespace tavik::preview::text_raster::transformed::perspective_raster
