// Orientation: turning a picture upright by a clockwise quarter-turn rotation
// and an optional horizontal mirror; pixels are copied whole.
#pragma once

#include <cstdint>

extern "C" {

// Strides are in bytes; dst receives the oriented picture (height x width
// for 90 and 270). 0 on success, 1 on a bad argument.
int tavik_orientation_rgba(const uint8_t* src, int width, int height, int src_stride, uint8_t* dst, int dst_stride,
                           int rotation, int flip);
int tavik_orientation_rgba64(const uint16_t* src, int width, int height, int src_stride, uint16_t* dst,
                             int dst_stride, int rotation, int flip);
int tavik_orientation_gray8(const uint8_t* src, int width, int height, int src_stride, uint8_t* dst, int dst_stride,
                            int rotation, int flip);
double tavik_orientation_sample_aspect(int rotation, double sar);

} // extern "C"
