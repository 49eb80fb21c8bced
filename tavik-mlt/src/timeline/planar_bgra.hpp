#pragma once
// 8-bit 4:2:0 Rec. 709 planes to BGRA, in the very bytes libswscale writes
// with point sampling, accurate rounding and full chroma interpolation (the
// combination whose bytes are MLT's own conversion): each pixel takes the
// chroma of its 2 × 2 block, and each channel is the scaler's fixed-point
// sum of a luma and a chroma term, clipped to 30 bits and cut to 8 (a sum
// past 31 bits wraps and clips to 0 there, and so it does here). libswscale
// runs that combination in generic code, about 25 ms per 1080p frame on one
// core, eight cores to get near 3 ms, and a loaded machine makes it wait for
// the slowest of them; this takes under a millisecond on one core with AVX2.
//
//   if (planar_bgra::available()) planar_bgra::convert(planar_bgra::rec709(full), planes, w, h, out);

#include <cstdint>

namespace tavik::mlt::timeline::planar_bgra {

// Each channel's sum is luma × luma_scale + luma_offset plus the chroma
// terms, each a sample × scale + offset (the scaler's coefficients with its
// shifts and its subtraction of the offsets folded in).
struct Coefficients {
    std::int32_t luma_scale = 0, luma_offset = 0;
    std::int32_t v_red_scale = 0, v_red_offset = 0;
    std::int32_t v_green_scale = 0, v_green_offset = 0;
    std::int32_t u_green_scale = 0, u_green_offset = 0;
    std::int32_t u_blue_scale = 0, u_blue_offset = 0;
};

// The coefficients of libswscale's Rec. 709 table for limited or full range
// input, rounded as the scaler rounds them.
Coefficients rec709(bool full_range);

// Whether this processor runs convert() (it needs AVX2); without it callers
// keep libswscale.
bool available();

// `yuv420p` holds the Y plane, then U and V at half size, rows packed; even
// `width` and `height`; `bgra` receives width × height × 4 bytes, opaque.
void convert(const Coefficients& coefficients, const std::uint8_t* yuv420p, int width, int height,
             std::uint8_t* bgra);

}  // namespace tavik::mlt::timeline::planar_bgra
