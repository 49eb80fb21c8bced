// Gaussian blur kernels: a separable pair of first-order recursions per axis
// whose variance matches sigma, so the cost per sample does not grow with it.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_gaussian_blur {
    float nu;        // pole of the recursion, 0 <= nu < 1
    float boundary;  // 1 / (1 - nu): starts a line as if its edge sample repeated
    float postscale; // (1 - nu)^4: unit gain after the four passes
};

tavik_gaussian_blur tavik_gaussian_blur_for_sigma(double sigma);
int tavik_gaussian_blur_is_identity(const tavik_gaussian_blur* coefficients);
// In-place recursions over rows [first, end) of a float RGBA scratch (four
// floats per pixel, rows packed).
void tavik_gaussian_blur_rows(float* scratch, int width, int first_row, int end_row,
                              const tavik_gaussian_blur* coefficients);
// One 16-bit output code of a finished sample.
int tavik_gaussian_blur_code(const tavik_gaussian_blur* coefficients, float value);
// Whole-image blur in the calling thread; scratch holds width * height * 16 bytes.
int tavik_gaussian_blur_rgba64(uint16_t* pixels, int width, int height, int stride,
                               const tavik_gaussian_blur* coefficients, float* scratch);

} // extern "C"

namespace tavik::module {

// Loads rows [first, end) of an 8-bit (widened x257) or 16-bit image into the scratch.
void gaussian_blur_load_rgba(const uint8_t* pixels, int width, int stride, int first, int end, float* scratch);
void gaussian_blur_load_rgba64(const uint16_t* pixels, int width, int stride, int first, int end, float* scratch);
// Runs the column recursions over columns [first, end) of the scratch and
// stores those columns of every row as output codes (8-bit narrowed).
void gaussian_blur_columns_store_rgba(float* scratch, uint8_t* pixels, int width, int height, int stride,
                                      int first_column, int end_column, const tavik_gaussian_blur* coefficients);
void gaussian_blur_columns_store_rgba64(float* scratch, uint16_t* pixels, int width, int height, int stride,
                                        int first_column, int end_column, const tavik_gaussian_blur* coefficients);

} // namespace tavik::module
