// The compositor's CPU kernel: one RGBA layer fitted, moved, scaled,
// rotated, cropped, masked and blended over a background.
#pragma once

#include "mask_pixels.hpp"

#include <cstdint>

extern "C" {

struct tavik_transform_params {
    int32_t source_width;
    int32_t source_height;
    double pixel_aspect;
    double translate_x;
    double translate_y;
    double scale_x;
    double scale_y;
    double rotation_degrees;
    uint32_t blend_mode;
    double anchor_x;
    double anchor_y;
    double crop_x;
    double crop_y;
    double crop_width;
    double crop_height;
    double opacity;
    int32_t mask_count;
    const tavik_mask* masks;
};

struct tavik_transform_fit {
    double fit_x;
    double fit_y;
    double fit_width;
    double fit_height;
    double canvas_width;
    double canvas_height;
    double aspect;
    double cosine;
    double sine;
    double crop_left;
    double crop_top;
    double crop_right;
    double crop_bottom;
};

struct tavik_static_transform_request {
    uint8_t* destination;
    const uint8_t* background;
    const uint8_t* layer;
    int output_width;
    int output_height;
    int output_stride;
    int layer_width;
    int layer_height;
    int layer_stride;
    const tavik_transform_params* params;
};

int tavik_transform_rgba(uint8_t* destination, const uint8_t* background, const uint8_t* layer, int width, int rows,
                         int destination_stride, int background_stride, int layer_width, int layer_height,
                         int layer_stride, int row_offset, int frame_height, const tavik_transform_params* params);
int tavik_transform_rgba64(uint16_t* destination, const uint16_t* background, const uint16_t* layer, int width,
                           int rows, int destination_stride, int background_stride, int layer_width,
                           int layer_height, int layer_stride, int row_offset, int frame_height,
                           const tavik_transform_params* params);
void tavik_transform_fit_for(const tavik_transform_params* params, int output_width, int output_height,
                             tavik_transform_fit* fit);
void tavik_transform_drawn_rows(const tavik_transform_params* params, int output_width, int output_height,
                                int* first_row, int* end_row);
int tavik_transform_is_identity_layer(const tavik_transform_params* params, int output_width, int output_height,
                                      int layer_width, int layer_height);
void tavik_transform_set_bounds_fast_path_for_tests(int on);
void tavik_transform_set_identity_fast_path_for_tests(int on);
void tavik_transform_set_axis_aligned_fast_path_for_tests(int on);
int tavik_static_transform_apply(const tavik_static_transform_request* request, int (*render)(void*),
                                 void* user_data);

} // extern "C"
