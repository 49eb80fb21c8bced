// The corner pin warp: the picture mapped onto a convex quadrilateral by a
// homography, with premultiplied bilinear taps and anti-aliased edges. The
// basic 3D card and the stabiliser's projective correction render through it.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_corner_pin_parameters {
    double upper_left_x;
    double upper_left_y;
    double upper_right_x;
    double upper_right_y;
    double lower_left_x;
    double lower_left_y;
    double lower_right_x;
    double lower_right_y;
};

struct tavik_corner_pin_geometry {
    int32_t renderable;
    int32_t edge_repeat;
    int32_t output_x0;
    int32_t output_x1;
    int32_t output_y0;
    int32_t output_y1;
    double inverse_x[3];
    double inverse_y[3];
    double inverse_w[3];
    double edge_a[4];
    double edge_b[4];
    double edge_c[4];
    double edge_half_pixel[4];
};

// The corner pin's plan operation parameters.
struct tavik_corner_pin_op {
    tavik_corner_pin_parameters block;
    uint32_t edge_repeat;
};

struct tavik_corner_pin_context;

int tavik_corner_pin_validate(const tavik_corner_pin_parameters* block);
int tavik_corner_pin_validate_extended(const tavik_corner_pin_parameters* block);
int tavik_corner_pin_is_identity(const tavik_corner_pin_parameters* block);
void tavik_corner_pin_geometry_prepare(const tavik_corner_pin_parameters* block, int width, int height,
                                       int edge_repeat, tavik_corner_pin_geometry* geometry);

tavik_corner_pin_context* tavik_corner_pin_context_new(const void* image, int width, int height, int stride,
                                                       int is_16bit, const tavik_corner_pin_parameters* block);
tavik_corner_pin_context* tavik_corner_pin_context_new_guarded(const void* image, int width, int height,
                                                               int stride, int is_16bit,
                                                               const tavik_corner_pin_parameters* block,
                                                               int edge_repeat);
tavik_corner_pin_context* tavik_corner_pin_context_new_extended(const void* image, int width, int height,
                                                                int stride, int is_16bit,
                                                                const tavik_corner_pin_parameters* block);
void tavik_corner_pin_context_free(tavik_corner_pin_context* context);
uint64_t tavik_corner_pin_context_retained_bytes(const tavik_corner_pin_context* context);
int tavik_corner_pin_process_rows(const tavik_corner_pin_context* context, void* image, int stride, int first_row,
                                  int row_count);

int tavik_corner_pin_rgba(uint8_t* image, int width, int height, int stride,
                          const tavik_corner_pin_parameters* block);
int tavik_corner_pin_rgba64(uint16_t* image, int width, int height, int stride,
                            const tavik_corner_pin_parameters* block);

struct tavik_basic_3d_parameters {
    double tilt;
    double swivel;
    double distance;
    uint32_t specular_highlight;
};

struct tavik_basic_3d_geometry {
    tavik_corner_pin_parameters corners;
    double specular_center_x;
    double specular_center_y;
    double specular_radius;
    double specular_intensity;
    int32_t specular_active;
};

int tavik_basic_3d_validate(const tavik_basic_3d_parameters* block);
int tavik_basic_3d_is_identity(const tavik_basic_3d_parameters* block);
int tavik_basic_3d_prepare_geometry(const tavik_basic_3d_parameters* block, tavik_basic_3d_geometry* geometry);
int tavik_basic_3d_specular_rows(void* image, int width, int height, int stride, int is_16bit, int first_row,
                                 int row_count, const tavik_basic_3d_geometry* geometry);
int tavik_basic_3d_rgba(uint8_t* image, int width, int height, int stride, const tavik_basic_3d_parameters* block);
int tavik_basic_3d_rgba64(uint16_t* image, int width, int height, int stride,
                          const tavik_basic_3d_parameters* block);

} // extern "C"
