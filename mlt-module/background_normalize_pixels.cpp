// Range conversion in integer arithmetic, so every build gives the same bytes.
#include "background_normalize_pixels.hpp"

#include <cstddef>
#include <cstdlib>

namespace {

uint8_t luma_to_full(int y) {
    if (y <= 16) {
        return 0;
    }
    if (y >= 235) {
        return 255;
    }
    return static_cast<uint8_t>((255 * y - 3971) / 219);
}

uint8_t chroma_to_full(int c) {
    const int d = std::abs(c - 128);
    const int s = c < 128 ? -1 : 1;
    const int v = s * ((255 * d + 112) / 224);
    if (v <= -129) {
        return 0;
    }
    if (v >= 128) {
        return 255;
    }
    return static_cast<uint8_t>(v + 128);
}

uint8_t luma_to_limited(int y) { return static_cast<uint8_t>((219 * y + 127) / 255 + 16); }

uint8_t chroma_to_limited(int c) {
    const int d = std::abs(c - 128);
    const int s = c < 128 ? -1 : 1;
    return static_cast<uint8_t>(128 + s * ((224 * d + 127) / 255));
}

} // namespace

extern "C" {

int tavik_background_normalize_yuv422(uint8_t* pixels, int width, int height, int stride, int source_full_range,
                                      int target_full_range) {
    if (pixels == nullptr || width <= 0 || width % 2 != 0 || width >= (1 << 30) || height <= 0 ||
        stride < 2 * width || (source_full_range != 0 && source_full_range != 1) ||
        (target_full_range != 0 && target_full_range != 1)) {
        return 1;
    }
    if (source_full_range == target_full_range) {
        return 0;
    }
    const bool to_full = target_full_range == 1;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int i = 0; i < 2 * width; ++i) {
            // Even bytes are luma, odd bytes chroma.
            const bool luma = i % 2 == 0;
            if (to_full) {
                row[i] = luma ? luma_to_full(row[i]) : chroma_to_full(row[i]);
            } else {
                row[i] = luma ? luma_to_limited(row[i]) : chroma_to_limited(row[i]);
            }
        }
    }
    return 0;
}

} // extern "C"
