// The video transition kinds: per-pixel geometry and the kernels that mix
// the incoming picture B into the outgoing picture A.
#pragma once

#include <cstdint>

extern "C" {

extern const int32_t tavik_gpu_transition_kinds[38];
extern const int32_t tavik_gpu_transition_kind_count;

int tavik_transition_kind_is_valid(int kind);
int tavik_transition_kind_runs_on_gpu(int kind);
// Kinds that read A and B away from the output pixel and write a new picture.
int tavik_transition_kind_is_spatial(int kind);

// In-place kinds (1-10, 28-32, 34, 35, 37, 38) on rows of A; first_row is
// the absolute row of the first row given, height the full picture height.
int tavik_transition_rgba(uint8_t* a_rows, const uint8_t* b_rows, int width, int rows, int a_stride, int b_stride,
                          int first_row, int height, double progress, int kind);
int tavik_transition_rgba64(uint16_t* a_rows, const uint16_t* b_rows, int width, int rows, int a_stride,
                            int b_stride, int first_row, int height, double progress, int kind);
// Coverage kinds (1-7, 28-31, 35) on packed YUYV; alpha rows may be null.
int tavik_transition_yuv422(uint8_t* a_rows, const uint8_t* b_rows, uint8_t* a_alpha_rows,
                            const uint8_t* b_alpha_rows, int width, int rows, int a_stride, int b_stride,
                            double progress, int alpha_stride, int first_row, int height, int kind);

// Spatial kinds (11-27, 33, 36): output rows from the whole of A and B.
int tavik_transition_spatial_rgba(uint8_t* out_rows, const uint8_t* a, const uint8_t* b, int width, int rows,
                                  int out_stride, int a_stride, int b_stride, double progress, int first_row,
                                  int height, int kind);
int tavik_transition_spatial_rgba64(uint16_t* out_rows, const uint16_t* a, const uint16_t* b, int width, int rows,
                                    int out_stride, int a_stride, int b_stride, double progress, int first_row,
                                    int height, int kind);
int tavik_transition_spatial_yuv422(uint8_t* out_rows, const uint8_t* a, const uint8_t* b, uint8_t* out_alpha_rows,
                                    const uint8_t* a_alpha, const uint8_t* b_alpha, int width, int rows,
                                    double progress, int out_stride, int a_stride, int b_stride, int alpha_stride,
                                    int first_row, int height, int kind);

int tavik_transition_blur_radius(int width, int height, double progress);

// What the GPU kernel needs of a kind besides the pictures: constants and
// the per-column and per-row axes table (two rows of max(width, height)
// texels of four floats).
struct tavik_transition_gpu_params {
    uint32_t kind;
    uint32_t width;
    uint32_t height;
    uint32_t share_axis;
    uint32_t endpoint; // 1 at p <= 0, 2 at p >= 1
    float progress;
    float c0;
    float c1;
    float c2;
    uint32_t integer;
};

int tavik_transition_spatial_axes(int kind, int width, int height, float* axes, double progress);
int tavik_transition_gpu_prepare(int kind, int width, int height, tavik_transition_gpu_params* params, float* axes,
                                 double progress);

} // extern "C"

namespace tavik::module {

// Where one output pixel of a spatial kind reads A and B, and B's weight.
struct TransitionSample {
    int a_x;
    int a_y;
    int b_x;
    int b_y;
    double g;
};
TransitionSample select_sample(int kind, int x, int y, int width, int height, double progress);

// Coverage of B at a pixel for the geometric kinds (not 10).
double geometric_coverage(int kind, int x, int y, int width, int height, double progress);

} // namespace tavik::module
