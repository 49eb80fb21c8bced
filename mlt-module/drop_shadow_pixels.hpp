// Drop shadow: a soft, offset shadow made from the picture's alpha, with
// the picture composited over it (or the shadow alone).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct tavik_drop_shadow_parameters {
    double direction; // degrees: 0 up, 90 right
    double distance;  // pixels
    double softness;  // pixels, half-width of the blur
    double opacity;   // percent
    uint8_t color_r, color_g, color_b, reserved;
    int32_t shadow_only;
};

struct tavik_drop_shadow_geometry {
    int32_t radius;
    double normaliser;
    double dx;
    double dy;
};

struct tavik_drop_shadow_context {
    uint8_t* image;
    int width;
    int height;
    int stride;
    int is_16bit;
    tavik_drop_shadow_geometry geometry;
    tavik_drop_shadow_parameters parameters;
    uint16_t* row_blurred; // width x height
    uint16_t* blurred;     // width x height
};

int tavik_drop_shadow_validate(const tavik_drop_shadow_parameters* parameters);
int tavik_drop_shadow_is_identity(const tavik_drop_shadow_parameters* parameters);
int tavik_drop_shadow_leaves_unchanged(const void* pixels, int width, int height, int stride, int is_16bit,
                                       const tavik_drop_shadow_parameters* parameters);
size_t tavik_drop_shadow_scratch_elements(int width, int height);
int tavik_drop_shadow_geometry_prepare(const tavik_drop_shadow_parameters* parameters,
                                       tavik_drop_shadow_geometry* geometry);
int tavik_drop_shadow_context_init(tavik_drop_shadow_context* context, void* pixels, int width, int height,
                                   int stride, int is_16bit, uint16_t* scratch, size_t scratch_elements,
                                   const tavik_drop_shadow_parameters* parameters);
// Pass 0 blurs the alpha of the rows into the first plane; pass 2
// composites the rows. Columns blur the first plane into the second.
int tavik_drop_shadow_process_rows(tavik_drop_shadow_context* context, int pass, int first_row, int row_count);
int tavik_drop_shadow_process_columns(tavik_drop_shadow_context* context, int first_column, int column_count);
// Strides are in bytes.
int tavik_drop_shadow_rgba(uint8_t* pixels, int width, int height, int stride, uint16_t* scratch,
                           size_t scratch_elements, const tavik_drop_shadow_parameters* parameters);
int tavik_drop_shadow_rgba64(uint16_t* pixels, int width, int height, int stride, uint16_t* scratch,
                             size_t scratch_elements, const tavik_drop_shadow_parameters* parameters);

} // extern "C"
