// Magnify: the picture enlarged inside a circle or square lens around a
// centre point, with a soft edge, sampled on premultiplied 16-bit values.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_magnify_parameters {
    double center_x;      // fraction of the width
    double center_y;      // fraction of the height
    double magnification; // 1..10
    uint32_t shape;       // 0 circle, 1 square
    double size;          // lens radius in pixels of height, 1..1000
    double feather;       // soft edge in pixels, 0..50
};

struct tavik_magnify_geometry {
    double cx;
    double cy;
    int32_t output_x0, output_x1, output_y0, output_y1;
    int32_t window_x, window_y, window_width, window_height;
};

struct tavik_magnify_context;

int tavik_magnify_validate(const tavik_magnify_parameters* block, double aspect);
int tavik_magnify_is_identity(const tavik_magnify_parameters* block, double aspect);
int tavik_magnify_geometry_prepare(const tavik_magnify_parameters* block, int width, int height,
                                   tavik_magnify_geometry* geometry, double aspect);
tavik_magnify_context* tavik_magnify_context_new(const void* image, int width, int height, int stride, int is_16bit,
                                                 const tavik_magnify_parameters* block, double aspect);
void tavik_magnify_context_free(tavik_magnify_context* context);
uint64_t tavik_magnify_context_retained_bytes(const tavik_magnify_context* context);
int tavik_magnify_process_rows(const tavik_magnify_context* context, void* image, int stride, int first_row,
                               int row_count);
// Strides are in bytes.
int tavik_magnify_rgba(uint8_t* image, int width, int height, int stride, const tavik_magnify_parameters* block,
                       double aspect);
int tavik_magnify_rgba64(uint16_t* image, int width, int height, int stride, const tavik_magnify_parameters* block,
                         double aspect);

} // extern "C"
