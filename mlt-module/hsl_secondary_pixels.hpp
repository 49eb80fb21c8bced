// HSL secondary: select pixels by hue, saturation and lightness with soft
// edges, optionally clean the selection mask (median, blur), and shift hue,
// saturation and lightness of the selection.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct tavik_hsl_secondary_parameters {
    double hue_center;
    double hue_range;
    double hue_feather;
    double saturation_center;
    double saturation_range;
    double saturation_feather;
    double lightness_center;
    double lightness_range;
    double lightness_feather;
    double denoise;
    double blur;
    double hue_shift;
    double saturation_adjustment;
    double lightness_adjustment;
};

// Two 16-bit mask planes, grown to the largest image refined so far.
struct tavik_hsl_secondary_workspace {
    uint16_t* planes[2];
    size_t capacity;
};

int tavik_hsl_secondary_validate(const tavik_hsl_secondary_parameters* parameters);
int tavik_hsl_secondary_is_identity(const tavik_hsl_secondary_parameters* parameters);
// Writes 2r + 1 normalised weights (at most 31) and returns r.
int tavik_hsl_secondary_blur_weights(const tavik_hsl_secondary_parameters* parameters, float* weights);

tavik_hsl_secondary_workspace* tavik_hsl_secondary_workspace_new();
void tavik_hsl_secondary_workspace_free(tavik_hsl_secondary_workspace* workspace);
size_t tavik_hsl_secondary_workspace_retained_bytes(const tavik_hsl_secondary_workspace* workspace);

// Strides are in bytes. A refinement (denoise or blur) needs the whole
// image and a workspace; without one rows are independent.
int tavik_hsl_secondary_rgba(uint8_t* pixels, int width, int height, int stride,
                             const tavik_hsl_secondary_parameters* parameters,
                             tavik_hsl_secondary_workspace* workspace);
int tavik_hsl_secondary_rgba64(uint16_t* pixels, int width, int height, int stride,
                               const tavik_hsl_secondary_parameters* parameters,
                               tavik_hsl_secondary_workspace* workspace);

} // extern "C"

namespace tavik::module {

// Runs pass(job, first, n) over ranges covering rows 0..count - 1 once.
using HslSecondaryRunner = void (*)(int count, void (*pass)(void* job, int first, int n), void* job);

// The kernels with each pass spread by `runner`; a refined mask still
// needs the whole image in one call.
int hsl_secondary_rgba_sliced(uint8_t* pixels, int width, int height, int stride,
                              const tavik_hsl_secondary_parameters* parameters,
                              tavik_hsl_secondary_workspace* workspace, HslSecondaryRunner runner);
int hsl_secondary_rgba64_sliced(uint16_t* pixels, int width, int height, int stride,
                                const tavik_hsl_secondary_parameters* parameters,
                                tavik_hsl_secondary_workspace* workspace, HslSecondaryRunner runner);

} // namespace tavik::module
