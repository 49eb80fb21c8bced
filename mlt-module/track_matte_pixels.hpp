// Track matte: another picture's alpha, or its luma times alpha, possibly
// inverted, multiplied into this picture's alpha.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_track_matte_parameters {
    uint32_t mode;    // 0 alpha matte, 1 luma matte
    uint32_t reverse; // 0 or 1
};

// An rgba64 matte with rows of width * 8 bytes; width 0 means no matte.
struct tavik_track_matte_image {
    const uint16_t* pixels;
    int32_t width;
    int32_t height;
};

int tavik_track_matte_validate(const tavik_track_matte_parameters* block);
// `rows` packs the first row (low 32 bits) and the row count (high 32 bits).
int tavik_track_matte_rgba8_rows(uint8_t* image, int width, int height, int stride, const uint8_t* matte,
                                 int matte_width, int matte_height, int matte_stride, uint64_t rows,
                                 const tavik_track_matte_parameters* block);
int tavik_track_matte_rgba64_rows(uint16_t* image, int width, int height, int stride, const uint16_t* matte,
                                  int matte_width, int matte_height, int matte_stride, uint64_t rows,
                                  const tavik_track_matte_parameters* block);

} // extern "C"

namespace tavik::module {

inline uint64_t track_matte_rows(int first, int count) {
    return static_cast<uint32_t>(first) | (static_cast<uint64_t>(static_cast<uint32_t>(count)) << 32);
}

} // namespace tavik::module
