// Colour wheels: a hue, saturation and brightness per tonal range (shadows,
// midtones, highlights) push each channel by an amount weighted by the
// pixel's lightness, on display-encoded values.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_color_wheels_parameters {
    double shadow_hue;
    double shadow_saturation;
    double shadow_brightness;
    double midtone_hue;
    double midtone_saturation;
    double midtone_brightness;
    double highlight_hue;
    double highlight_saturation;
    double highlight_brightness;
    int32_t linear_working;
};

// A copy of the block it was built from and, per channel, 256 x 256 results
// indexed [channel byte][lightness index].
struct tavik_color_wheels_lut {
    tavik_color_wheels_parameters block;
    uint8_t red[65536];
    uint8_t green[65536];
    uint8_t blue[65536];
};

int tavik_color_wheels_is_identity(const tavik_color_wheels_parameters* block);
int tavik_color_wheels_prepare(const tavik_color_wheels_parameters* block);
// Shadow r, g, b; midtone r, g, b; highlight r, g, b.
int tavik_color_wheels_shifts(const tavik_color_wheels_parameters* block, float* shifts);

tavik_color_wheels_lut* tavik_color_wheels_lut_new(const tavik_color_wheels_parameters* block);
void tavik_color_wheels_lut_free(tavik_color_wheels_lut* table);
int tavik_color_wheels_lut_matches(const tavik_color_wheels_lut* table, const tavik_color_wheels_parameters* block);

// Strides are in bytes.
int tavik_color_wheels_rgba_lut(uint8_t* pixels, int width, int rows, int stride,
                                const tavik_color_wheels_lut* table);
int tavik_color_wheels_rgba(uint8_t* pixels, int width, int rows, int stride,
                            const tavik_color_wheels_parameters* block);
int tavik_color_wheels_rgba64(uint16_t* pixels, int width, int rows, int stride,
                              const tavik_color_wheels_parameters* block);

} // extern "C"
