#pragma once
// The native text rasteriser (Pango and cairo over FreeType, HarfBuzz and
// fontconfig) that draws an `ActiveTextLayer` into a `CaptionBitmap`.

#include <expected>

#include "preview/preview_error.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview {

// Draws the layer at `scale`: wrapped to its box width when it has one, else
// to its wrap width, else in its own lines; outlines, shadow and plate grow
// the bitmap around the text block, whose centre is the anchor.
std::expected<CaptionBitmap, MetalPreviewError> rasterize_caption_bitmap(const ActiveTextLayer& layer,
                                                                        float scale);

}  // namespace tavik::preview
