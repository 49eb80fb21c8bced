// Vignette: an optical cos^4 fall-off towards the corners, darkening or
// brightening, from two squared-distance tables and a factor table.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_vignette_parameters {
    double amount;    // -1...1; negative darkens, positive brightens
    double midpoint;  // 0.05...1
    double roundness; // 0...1
    double feather;   // 0...1
};

struct tavik_vignette_map;

int tavik_vignette_validate(const tavik_vignette_parameters* parameters, double pixel_aspect);
int tavik_vignette_is_identity(const tavik_vignette_parameters* parameters);
double tavik_vignette_angle(const tavik_vignette_parameters* parameters);
int tavik_vignette_axes(int width, int height, const tavik_vignette_parameters* parameters, float* x_squared,
                        float* y_squared, float* inverse_dmax_squared, double pixel_aspect);
tavik_vignette_map* tavik_vignette_map_new(int width, int height, const tavik_vignette_parameters* parameters,
                                           double pixel_aspect);
void tavik_vignette_map_free(tavik_vignette_map* map);
// The map's tables, for kernels that apply it elsewhere (the GPU): squared
// distances per column and per row, 65,536 factors by quantised r^2, the
// inverse of the largest squared distance, and whether it brightens.
struct tavik_vignette_tables {
    const float* x_squared;
    const float* y_squared;
    const float* factors;
    float inverse_dmax_squared;
    int brighten;
};
tavik_vignette_tables tavik_vignette_map_tables(const tavik_vignette_map* map);
int tavik_vignette_map_matches(const tavik_vignette_map* map, int width, int height,
                               const tavik_vignette_parameters* parameters, double pixel_aspect);
// One band of rows starting at `first_row`; `pixels` points at that row.
int tavik_vignette_rgba(uint8_t* pixels, int width, int rows, int stride, int first_row,
                        const tavik_vignette_map* map);
int tavik_vignette_rgba64(uint16_t* pixels, int width, int rows, int stride, int first_row,
                          const tavik_vignette_map* map);

} // extern "C"
