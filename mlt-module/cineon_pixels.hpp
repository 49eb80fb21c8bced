// Cineon converter: 10-bit log codes to linear values, back, or rescaled,
// through one lookup table shared by red, green and blue.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_cineon_parameters {
    uint32_t conversion_type; // 0 log to linear, 1 linear to log, 2 log to log
    double ten_bit_black_point;
    double internal_black_point;
    double ten_bit_white_point;
    double internal_white_point;
    double gamma;
    double highlight_rolloff;
};

int tavik_cineon_validate(const tavik_cineon_parameters* parameters);
double tavik_cineon_transform(const tavik_cineon_parameters* parameters, double x);
int tavik_cineon_build_lut8(uint8_t* table256, const tavik_cineon_parameters* parameters);
int tavik_cineon_build_lut16(uint16_t* table65536, const tavik_cineon_parameters* parameters);
// Strides are in bytes.
int tavik_cineon_apply_rgba_lut8(uint8_t* pixels, int width, int height, int stride, const uint8_t* table256);
int tavik_cineon_apply_rgba_lut16(uint16_t* pixels, int width, int height, int stride,
                                  const uint16_t* table65536);
int tavik_cineon_rgba(uint8_t* pixels, int width, int height, int stride,
                      const tavik_cineon_parameters* parameters);
int tavik_cineon_rgba64(uint16_t* pixels, int width, int height, int stride,
                        const tavik_cineon_parameters* parameters);

} // extern "C"
