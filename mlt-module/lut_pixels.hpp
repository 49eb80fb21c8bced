// 3D and 1D colour lookup tables: the shared, reference-counted table, its
// GPU atlas, the `.cube` reader and the row kernels.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_lut {
    int32_t dimension; // 3 or 1
    int32_t size;      // entries per axis
    float domain_min[3];
    float domain_max[3];
    float* values; // RGB triplets; 3D entry (r, g, b) at r + N * (g + N * b)
    float* atlas;  // RGBA texels
    int32_t atlas_width;
    int32_t atlas_height;
};

tavik_lut* tavik_lut_new(int dimension, int size, const float* domain_min, const float* domain_max,
                         const float* values);
void tavik_lut_retain(tavik_lut* lut);
void tavik_lut_release(tavik_lut* lut);
tavik_lut* tavik_lut_load(const char* path);
void tavik_lut_atlas_layout(int size, int* columns, int* width, int* height);
const float* tavik_lut_atlas_rgba32f(const tavik_lut* lut, int* width, int* height);

// Strides are in bytes.
int tavik_lut_rgba64(uint16_t* pixels, int width, int height, int stride, const tavik_lut* lut);
int tavik_lut_rgba(uint8_t* pixels, int width, int height, int stride, const tavik_lut* lut);

} // extern "C"
