// Colour tone: highlights, shadows, whites and blacks as one smooth tone
// curve applied alike to red, green and blue through a lookup table.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_color_tone_parameters {
    double highlights;
    double shadows;
    double whites;
    double blacks;
};

int tavik_color_tone_validate(const tavik_color_tone_parameters* parameters);
int tavik_color_tone_is_identity(const tavik_color_tone_parameters* parameters);
int tavik_color_tone_build_rgba8_lut(uint8_t* table256, const tavik_color_tone_parameters* parameters);
int tavik_color_tone_build_rgba16_lut(uint16_t* table65536, const tavik_color_tone_parameters* parameters);
// Strides are in bytes.
int tavik_color_tone_apply_rgba8(uint8_t* pixels, int width, int height, int stride, const uint8_t* table256);
int tavik_color_tone_apply_rgba16(uint16_t* pixels, int width, int height, int stride,
                                  const uint16_t* table65536);
int tavik_color_tone_rgba(uint8_t* pixels, int width, int height, int stride,
                          const tavik_color_tone_parameters* parameters);
int tavik_color_tone_rgba64(uint16_t* pixels, int width, int height, int stride,
                            const tavik_color_tone_parameters* parameters);

} // extern "C"
