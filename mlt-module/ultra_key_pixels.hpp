// Ultra key: a soft chroma matte with highlight and shadow recovery, a
// pedestal, choke and soften, contrast, spill suppression, desaturation and
// luma restore in keyed areas, and an optional HSL correction.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct tavik_ultra_key_parameters {
    uint8_t key_red, key_green, key_blue;
    uint32_t output;  // 0 composite, 1 matte, 2 colour
    uint32_t setting; // 0 default, 1 relaxed, 2 aggressive, 3 custom
    double transparency;
    double highlight;
    double shadow;
    double tolerance;
    double pedestal;
    double choke;
    double soften;
    double contrast;
    double midpoint;
    double desaturate;
    double spill_range;
    double spill;
    double luma;
    double saturation;
    double hue;
    double luminance;
};

struct tavik_ultra_key_context {
    uint8_t* image;
    int width;
    int height;
    int stride;
    int is_16bit;
    double choke_radius;
    double soften_radius;
    double key_luma, key_cb, key_cr;
    double match_inner, match_outer;
    double transparency_scale, highlight_scale, shadow_scale;
    double pedestal;
    double contrast_gain, midpoint;
    double spill_x, spill_y, spill_z;
    double spill_radius, spill_amount;
    double desaturate_amount, luma_restore;
    double saturation_scale, hue_offset, luminance_scale;
    int hsl_identity;
    int matte_cleanup;
    uint16_t* matte;    // plane A
    uint16_t* distance; // plane B, directly behind plane A
    tavik_ultra_key_parameters block;
};

int tavik_ultra_key_validate(const tavik_ultra_key_parameters* block);
// The weights of r, g, b in the keyer's luma (for the GPU).
void tavik_ultra_key_luma_weights(double* weights);
size_t tavik_ultra_key_scratch_elements(int width, int height);
int tavik_ultra_key_context_init(tavik_ultra_key_context* context, uint8_t* image, int width, int height, int stride,
                                 int is_16bit, uint16_t* scratch, size_t scratch_elements,
                                 const tavik_ultra_key_parameters* block);
// Runs pass 0 (matte), 1 and 2 (choke), 3 and 4 (soften) or 5 (final) on
// the given rows; each pass must cover every row before the next starts.
int tavik_ultra_key_process_rows(tavik_ultra_key_context* context, int pass, int first_row, int row_count);
// Whether pass `pass` runs for this context (choke and soften only with a
// radius).
int tavik_ultra_key_pass_runs(const tavik_ultra_key_context* context, int pass);

// The whole image in the calling thread; strides are in bytes.
int tavik_ultra_key_rgba(uint8_t* image, int width, int height, int stride, uint16_t* scratch,
                         size_t scratch_elements, const tavik_ultra_key_parameters* block);
int tavik_ultra_key_rgba64(uint16_t* image, int width, int height, int stride, uint16_t* scratch,
                           size_t scratch_elements, const tavik_ultra_key_parameters* block);

} // extern "C"
