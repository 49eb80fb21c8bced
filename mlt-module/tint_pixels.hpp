// Tint: luma mapped onto a gradient between two colours, mixed with the
// incoming pixel by an amount.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_tint_parameters {
    uint8_t black_r, black_g, black_b;
    uint8_t white_r, white_g, white_b;
    double amount;
};

int tavik_tint_validate(const tavik_tint_parameters* parameters);
int tavik_tint_is_identity(const tavik_tint_parameters* parameters);
// Strides are in bytes.
int tavik_tint_rgba(uint8_t* pixels, int width, int height, int stride, const tavik_tint_parameters* parameters);
int tavik_tint_rgba64(uint16_t* pixels, int width, int height, int stride,
                      const tavik_tint_parameters* parameters);

} // extern "C"
