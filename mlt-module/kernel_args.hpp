// The argument checks every packed-RGBA kernel makes before it touches a
// pixel: a buffer, a positive size, a width whose stride fits an int, and a
// stride that holds a row (even in 16-bit, so rows stay word aligned).
#pragma once

#include "pixel_formats.hpp"

#include <cstdint>

namespace tavik::module {

inline bool rgba_args_ok(const uint8_t* pixels, int width, int height, int stride) {
    return pixels != nullptr && width >= 1 && width <= kMaxWidthRgba && height >= 1 && stride >= width * 4;
}

inline bool rgba64_args_ok(const uint16_t* pixels, int width, int height, int stride) {
    return pixels != nullptr && width >= 1 && width <= kMaxWidthRgba64 && height >= 1 && stride % 2 == 0 &&
           stride >= width * 8;
}

// A 16-bit row `row` of an image with a stride in bytes.
inline uint16_t* row64(uint16_t* pixels, int stride, int row) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<int64_t>(stride) * row);
}

} // namespace tavik::module
