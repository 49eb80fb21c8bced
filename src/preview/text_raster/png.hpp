#pragma once
// Straight RGBA for image files and baked assets, from the painters'
// premultiplied BGRA.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "preview/preview_error.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::text_raster::png {

// Per pixel of alpha a: 0, 0, 0, 0 when a is 0, else each colour c becomes
// min(255, (c × 255 + a / 2) / a) in integers, written R, G, B, then a.
std::vector<std::uint8_t> unpremultiply_bgra(std::span<const std::uint8_t> bgra);

// The layer drawn at scale 1 in straight RGBA.
std::expected<CaptionBitmap, MetalPreviewError> text_rgba_raster(const ActiveTextLayer& layer);

}  // namespace tavik::preview::text_raster::png
