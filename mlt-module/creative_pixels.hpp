// Creative look: faded film, an unsharp mask on luma, vibrance with skin
// protection, saturation, and a split tint in linear light.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct tavik_creative_parameters {
    double faded_film;
    double sharpen;
    double vibrance;
    double saturation;
    double shadow_hue;
    double shadow_saturation;
    double highlight_hue;
    double highlight_saturation;
    int32_t linear_working;
};

struct tavik_creative_transform {
    float faded_scale;
    float faded_offset;
    float sharpen;
    float vibrance;
    float saturation;
    float shadow_r, shadow_g, shadow_b;
    float highlight_r, highlight_g, highlight_b;
    int32_t has_tint;
    int32_t linear_working;
};

// The sharpen buffers: luma per pixel and the horizontal sums per pixel.
struct tavik_creative_workspace {
    uint16_t* luma;
    uint32_t* row_sums;
    size_t capacity;
};

int tavik_creative_validate(const tavik_creative_parameters* block);
int tavik_creative_is_identity(const tavik_creative_parameters* block);
tavik_creative_transform tavik_creative_make_transform(const tavik_creative_parameters* block);
tavik_creative_workspace* tavik_creative_workspace_new();
void tavik_creative_workspace_free(tavik_creative_workspace* workspace);
size_t tavik_creative_workspace_retained_bytes(const tavik_creative_workspace* workspace);
int tavik_creative_prepare(tavik_creative_workspace* workspace, int width, int height,
                           const tavik_creative_parameters* block);
// 65,536 floats, powf(i x the float nearest 1/65535, 2.4); null when
// building failed.
const float* tavik_creative_decode_table();

// Row passes over rows first..first + count - 1 of the whole image.
int tavik_creative_rgba_prepare_rows(uint8_t* pixels, int width, int height, int stride, int first, int count,
                                     tavik_creative_workspace* workspace, const tavik_creative_parameters* block);
int tavik_creative_rgba64_prepare_rows(uint16_t* pixels, int width, int height, int stride, int first, int count,
                                       tavik_creative_workspace* workspace,
                                       const tavik_creative_parameters* block);
int tavik_creative_blur_rows(tavik_creative_workspace* workspace, int width, int height, int first, int count);
int tavik_creative_rgba_finish_rows(uint8_t* pixels, int width, int height, int stride, int first, int count,
                                    tavik_creative_workspace* workspace, const tavik_creative_parameters* block);
int tavik_creative_rgba64_finish_rows(uint16_t* pixels, int width, int height, int stride, int first, int count,
                                      tavik_creative_workspace* workspace, const tavik_creative_parameters* block);

// The whole image in the calling thread.
int tavik_creative_rgba(uint8_t* pixels, int width, int height, int stride, tavik_creative_workspace* workspace,
                        const tavik_creative_parameters* block);
int tavik_creative_rgba64(uint16_t* pixels, int width, int height, int stride,
                          tavik_creative_workspace* workspace, const tavik_creative_parameters* block);

} // extern "C"
