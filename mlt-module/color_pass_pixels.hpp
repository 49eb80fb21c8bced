// Colour pass: pixels whose hue lies near a target keep their colour; all
// others turn to their luma grey.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_color_pass_parameters {
    double target_hue; // degrees, 0..360
    double tolerance;  // percent, 0..100
};

int tavik_color_pass_validate(const tavik_color_pass_parameters* block);
int tavik_color_pass_is_identity(const tavik_color_pass_parameters* block);
// Strides are in bytes.
int tavik_color_pass_rgba(uint8_t* image, int width, int height, int stride, const tavik_color_pass_parameters* block);
int tavik_color_pass_rgba64(uint16_t* image, int width, int height, int stride,
                            const tavik_color_pass_parameters* block);

} // extern "C"
