// Hue/saturation curves: five curves indexed by hue, lightness or
// saturation reshape each pixel in HSL. The transform is evaluated once per
// point of a 65 x 65 x 65 RGB grid; pixels are mapped through the grid.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {

// Samples at k / 255; 0.5 is neutral in every curve.
struct tavik_hue_sat_curves {
    float hue_vs_sat[256];
    float hue_vs_hue[256];
    float hue_vs_luma[256];
    float luma_vs_sat[256];
    float sat_vs_sat[256];
};

inline constexpr int kTavikHueSatGridPoints = 65 * 65 * 65;

// Reference counted; grid point (r, g, b) is entry (r * 65 + g) * 65 + b,
// standing for the colour (r, g, b) / 64.
struct tavik_hue_sat_curves_cube {
    std::atomic<int32_t> references;
    uint16_t grid16[kTavikHueSatGridPoints * 4];
    uint8_t grid8[kTavikHueSatGridPoints * 4];
};

void tavik_hue_sat_curves_identity(tavik_hue_sat_curves* curves);
int tavik_hue_sat_curves_validate(const tavik_hue_sat_curves* curves);
int tavik_hue_sat_curves_is_identity(const tavik_hue_sat_curves* curves);
tavik_hue_sat_curves_cube* tavik_hue_sat_curves_cube_new(const tavik_hue_sat_curves* curves);
void tavik_hue_sat_curves_cube_retain(tavik_hue_sat_curves_cube* cube);
void tavik_hue_sat_curves_cube_release(tavik_hue_sat_curves_cube* cube);
const uint16_t* tavik_hue_sat_curves_cube_rgba16(const tavik_hue_sat_curves_cube* cube);

// Strides are in bytes.
int tavik_hue_sat_curves_rgba_cube(uint8_t* pixels, int width, int height, int stride,
                                   const tavik_hue_sat_curves_cube* cube);
int tavik_hue_sat_curves_rgba64_cube(uint16_t* pixels, int width, int height, int stride,
                                     const tavik_hue_sat_curves_cube* cube);
// The transform per pixel, without a grid: the reference the grid follows.
int tavik_hue_sat_curves_rgba(uint8_t* pixels, int width, int height, int stride,
                              const tavik_hue_sat_curves* curves);
int tavik_hue_sat_curves_rgba64(uint16_t* pixels, int width, int height, int stride,
                                const tavik_hue_sat_curves* curves);

} // extern "C"
