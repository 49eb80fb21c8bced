// Posterize: each colour channel quantised to a number of evenly spaced levels.
#pragma once

#include <cstdint>

extern "C" {

int tavik_posterize_validate(int levels);
int tavik_posterize_rgba(uint8_t* pixels, int width, int rows, int stride, int levels);
int tavik_posterize_rgba64(uint16_t* pixels, int width, int rows, int stride, int levels);

} // extern "C"
