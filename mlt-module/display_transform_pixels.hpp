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
