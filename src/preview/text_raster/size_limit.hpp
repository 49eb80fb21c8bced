#pragma once
// Bitmap sizes of the text painters come from project values with no bound
// (font size, padding, shadow, stroke width); they are computed in f64 and
// refused before anything is allocated: a side above 32,768 pixels or more
// than 2^29 pixels in all.

#include <cstdint>
#include <expected>

#include "preview/preview_error.hpp"

namespace tavik::preview::text_raster {

inline constexpr double kMaxTextSide = 32768;
inline constexpr double kMaxTextPixels = 536870912;  // 2^29

struct BitmapSize {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
};

// Sides rounded up and raised to 1; refused past the limits (width first).
std::expected<BitmapSize, MetalPreviewError> checked_text_bitmap_size(double width, double height);

// A length that becomes a side of the bitmap (an em, a box): refused past
// the side limit, named `dimension` in the message.
std::expected<void, MetalPreviewError> check_text_extent(const char* dimension, double pixels);

}  // namespace tavik::preview::text_raster
