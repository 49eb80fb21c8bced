#pragma once
// A caption's \clip and \iclip regions applied to its finished bitmap. The
// shapes are in script coordinates and fixed to the video frame: they are
// mapped through the layer's frame placement only, never rotated, scaled or
// warped with the text. Normal shapes intersect; inverse shapes each cut
// their area away.

#include <expected>

#include "preview/preview_error.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::text_raster {

// Multiplies the clip coverage into `bitmap` (premultiplied BGRA). A layer
// without a clip leaves it unchanged. On failure the bitmap may already
// carry earlier shapes: the caller drops it.
std::expected<void, MetalPreviewError> apply_ass_clip(CaptionBitmap& bitmap, const ActiveTextLayer& layer);

// Each byte b of the first `pixels` bitmap pixels becomes (b × k + 127) / 255,
// k being the mask's alpha there (BGRA mask bytes), or 255 − alpha for an
// inverse shape.
void multiply_by_mask(CaptionBitmap& bitmap, const std::uint8_t* mask, std::size_t pixels, bool inverse);

}  // namespace tavik::preview::text_raster
