// Basic colour: exposure, brightness, contrast, saturation and white balance
// in linear light.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_color_basic_parameters {
    double brightness;
    double contrast;
    double saturation;
    double temperature;
    double tint;
    double exposure;
    int32_t linear_working;
};

struct tavik_color_basic_transform {
    float brightness;
    float contrast;
    float saturation;
    float exposure_gain;
    float gain_r;
    float gain_g;
    float gain_b;
};

int tavik_color_basic_is_identity(const tavik_color_basic_parameters* block);
int tavik_color_basic_prepare(const tavik_color_basic_parameters* block);
tavik_color_basic_transform tavik_color_basic_make_transform(const tavik_color_basic_parameters* block);
// Strides are in bytes.
int tavik_color_basic_rgba(uint8_t* pixels, int width, int rows, int stride,
                           const tavik_color_basic_parameters* block);
int tavik_color_basic_rgba64(uint16_t* pixels, int width, int rows, int stride,
                             const tavik_color_basic_parameters* block);
const float* tavik_color_basic_decode_table();
const float* tavik_color_basic_encode_thresholds();

} // extern "C"
