// Colour key: a matte from the RGB distance to one key colour, optionally
// thinned or spread and softened, multiplied into alpha. Colours are never
// changed.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct tavik_color_key_parameters {
    uint8_t key_red;
    uint8_t key_green;
    uint8_t key_blue;
    double tolerance;    // percent, 0..100
    double edge_thin;    // -1..1
    double edge_feather; // pixels, 0..10
};

// One image's work: two 16-bit matte planes in caller-owned scratch.
struct tavik_color_key_context {
    void* image;
    int width;
    int height;
    int stride; // bytes
    int is_16bit;
    int thin_radius;
    int feather_support;
    uint16_t* matte_a;
    uint16_t* matte_b;
    tavik_color_key_parameters block;
};

int tavik_color_key_validate(const tavik_color_key_parameters* block);
int tavik_color_key_thin_radius(const tavik_color_key_parameters* block);
int tavik_color_key_feather_support(const tavik_color_key_parameters* block);
double tavik_color_key_threshold(const tavik_color_key_parameters* block, double scale);
size_t tavik_color_key_scratch_elements(int width, int height);

int tavik_color_key_context_init(tavik_color_key_context* context, void* image, int width, int height, int stride,
                                 int is_16bit, uint16_t* scratch, size_t scratch_elements,
                                 const tavik_color_key_parameters* block);
// Passes: 0 matte, 1 and 2 thin, 3 and 4 feather (4 writes alpha), 5 direct.
int tavik_color_key_process_rows(tavik_color_key_context* context, int pass, int first_row, int row_count);

int tavik_color_key_rgba(uint8_t* image, int width, int height, int stride, uint16_t* scratch,
                         size_t scratch_elements, const tavik_color_key_parameters* block);
int tavik_color_key_rgba64(uint16_t* image, int width, int height, int stride, uint16_t* scratch,
                           size_t scratch_elements, const tavik_color_key_parameters* block);

} // extern "C"

namespace tavik::module {

// The passes to run for a context, in order: {5} alone, or {0, 1, 2, 3, 4}.
int color_key_pass_count(const tavik_color_key_context& context);
int color_key_pass_at(const tavik_color_key_context& context, int index);

} // namespace tavik::module
