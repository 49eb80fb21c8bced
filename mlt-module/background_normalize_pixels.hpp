// Converting packed 4:2:2 YUV (Y0 U Y1 V) between limited and full range.
#pragma once

#include <cstdint>

extern "C" {

// In place; stride in bytes. 0 on success, 1 on a bad argument.
int tavik_background_normalize_yuv422(uint8_t* pixels, int width, int height, int stride, int source_full_range,
                                      int target_full_range);

} // extern "C"
