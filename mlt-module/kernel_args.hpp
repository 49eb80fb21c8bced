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

// Either layout, chosen by a 0 or 1 flag.
inline bool packed_args_ok(const void* pixels, int width, int height, int stride, int is_16bit) {
    if (is_16bit == 1) {
        return rgba64_args_ok(static_cast<const uint16_t*>(pixels), width, height, stride);
    }
    return is_16bit == 0 && rgba_args_ok(static_cast<const uint8_t*>(pixels), width, height, stride);
}

// A 16-bit row `row` of an image with a stride in bytes.
inline uint16_t* row64(uint16_t* pixels, int stride, int row) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<int64_t>(stride) * row);
}

// Every colour channel of every pixel through one lookup table (alpha kept);
// 1 when the table or the image arguments are unusable.
inline int apply_rgb_table8(uint8_t* pixels, int width, int height, int stride, const uint8_t* table256) {
    if (table256 == nullptr || !rgba_args_ok(pixels, width, height, stride)) {
        return 1;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* p = pixels + static_cast<int64_t>(stride) * y;
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = table256[p[0]];
            p[1] = table256[p[1]];
            p[2] = table256[p[2]];
        }
    }
    return 0;
}

inline int apply_rgb_table16(uint16_t* pixels, int width, int height, int stride, const uint16_t* table65536) {
    if (table65536 == nullptr || !rgba64_args_ok(pixels, width, height, stride)) {
        return 1;
    }
    for (int y = 0; y < height; ++y) {
        uint16_t* p = row64(pixels, stride, y);
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = table65536[p[0]];
            p[1] = table65536[p[1]];
            p[2] = table65536[p[2]];
        }
    }
    return 0;
}

} // namespace tavik::module
