// Lens flare: a glow and hot spot at a light source, streaks or a halo by
// lens type, and ghosts along the line through the frame centre, added as
// an emissive layer whose alpha is its brightest channel.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_lens_flare_parameters {
    double center_x;
    double center_y;
    double brightness; // percent, 0..300
    int32_t lens_type; // 0, 1 or 2
};

// Units are image heights: y runs 0..1, x runs 0..aspect x width / height.
struct tavik_lens_flare_layout {
    float flare_x;
    float flare_y;
    float ghost_x[4];
    float ghost_y[4];
    float pixel_x_scale;
    float pixel_y_scale;
    float brightness; // the gain
    int32_t lens_type;
    int32_t width;
    int32_t height;
};

int tavik_lens_flare_validate(const tavik_lens_flare_parameters* parameters, double aspect);
int tavik_lens_flare_is_identity(const tavik_lens_flare_parameters* parameters, double aspect);
int tavik_lens_flare_layout_for(int width, int height, const tavik_lens_flare_parameters* parameters,
                                tavik_lens_flare_layout* layout, double aspect);
// Add the flare to rows first..first + count - 1 in place; strides in bytes.
int tavik_lens_flare_rgba_rows(uint8_t* pixels, int width, int height, int stride, int first_row, int row_count,
                               const tavik_lens_flare_parameters* parameters, double aspect);
int tavik_lens_flare_rgba64_rows(uint16_t* pixels, int width, int height, int stride, int first_row, int row_count,
                                 const tavik_lens_flare_parameters* parameters, double aspect);
int tavik_lens_flare_rgba(uint8_t* pixels, int width, int height, int stride,
                          const tavik_lens_flare_parameters* parameters, double aspect);
int tavik_lens_flare_rgba64(uint16_t* pixels, int width, int height, int stride,
                            const tavik_lens_flare_parameters* parameters, double aspect);

} // extern "C"
