// Four-colour gradient: a field interpolated between four coloured points
// by inverse-square-distance weights, with optional jitter, composited over
// the picture with a blend mode and an opacity.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_four_color_gradient_parameters {
    double point_x[4]; // fractions of the width
    double point_y[4]; // fractions of the height
    double color[4][3]; // r, g, b per point, 0..255
    double blend;       // 0..100, softens the points
    double jitter;      // 0..100
    double opacity;     // percent
    int32_t blending_mode;
};

int tavik_four_color_gradient_validate(const tavik_four_color_gradient_parameters* parameters, double aspect);
int tavik_four_color_gradient_is_identity(const tavik_four_color_gradient_parameters* parameters, double aspect);
// Paint rows first..first + count - 1 of the image in place; strides in bytes.
int tavik_four_color_gradient_rgba_rows(uint8_t* pixels, int width, int height, int stride, int first_row,
                                        int row_count, const tavik_four_color_gradient_parameters* parameters,
                                        double aspect);
int tavik_four_color_gradient_rgba64_rows(uint16_t* pixels, int width, int height, int stride, int first_row,
                                          int row_count, const tavik_four_color_gradient_parameters* parameters,
                                          double aspect);
int tavik_four_color_gradient_rgba(uint8_t* pixels, int width, int height, int stride,
                                   const tavik_four_color_gradient_parameters* parameters, double aspect);
int tavik_four_color_gradient_rgba64(uint16_t* pixels, int width, int height, int stride,
                                     const tavik_four_color_gradient_parameters* parameters, double aspect);

} // extern "C"
