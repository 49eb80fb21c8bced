#pragma once
// One flat bitmap of runs that share an ASS x and y rotation, seen through
// the perspective camera: every output pixel is traced back to the flat
// bitmap and sampled bilinearly (premultiplied). The output is cut at the
// video frame's edges and refused past 8192 pixels a side.

#include <expected>

#include "preview/preview_error.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::text_raster::transformed::warp {

// 312.5 × frame height / the run's script height, or 312.5 where that
// cannot be had.
double camera_distance(const ActiveTextLayer& layer, const TextRunSpec& run);

std::expected<CaptionBitmap, MetalPreviewError> warp_run(CaptionBitmap flat, const ActiveTextLayer& layer,
                                                         const TextRunSpec& run);

}  // namespace tavik::preview::text_raster::transformed::warp
