// Display transform: working-space pixels encoded for a display (BT.1886,
// sRGB, Display P3) or converted to a scene-linear target.
#pragma once

#include <cstdint>

extern "C" {

int tavik_display_target_is_scene_linear(int target);
// `decode` receives the 65,536-entry display decode table; `encode16` the
// 1,048,577-entry 16-bit encode table of the target (null for targets 3-5).
int tavik_display_transform_tables(int target, const float** decode, const uint16_t** encode16);
// Strides are in bytes; input_linear is nonzero for linear input.
int tavik_display_transform_rgba(uint8_t* pixels, int width, int rows, int stride, int target, int input_linear);
int tavik_display_transform_rgba64(uint16_t* pixels, int width, int rows, int stride, int target,
                                   int input_linear);

} // extern "C"

namespace tavik::module {

// The display decode (65,536 floats, the 2.4 power of i / 65535) and the
// 8-bit BT.1886 encode indexed by round(x * 2^20), shared with the colour
// effects that work in linear light. Null when building fails.
const float* display_decode_table();
const uint8_t* bt1886_encode_u8_table();

} // namespace tavik::module
