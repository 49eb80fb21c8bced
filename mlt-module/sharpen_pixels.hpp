// Sharpen kernels: an unsharp mask over a 5x5 binomial blur, in integers,
// on one plane at a time (a 10-bit plane, packed 4:2:2 luma, a channel of
// 16-bit RGBA, or the video-range luma derived from 16-bit RGBA).
#pragma once

#include <cstdint>

extern "C" {

struct tavik_sharpen_parameters {
    double amount;          // already clamped to 0...5
    int32_t linear_working; // 0 = display (luma) mode, 1 = per-channel
    int32_t colorspace;     // the profile's colour space code
};

struct tavik_sharpen_luma_weights_t {
    uint32_t weight_r;
    uint32_t weight_g;
    uint32_t weight_b;
};

// Runs pass(job, first, n) over sub-ranges covering rows 0...count-1 once.
using tavik_sharpen_runner = void (*)(int count, void (*pass)(void* job, int first, int n), void* job);

struct tavik_sharpen_worker {
    uint16_t* plane;
    int32_t* row_sums;
    uint64_t capacity;
    int in_use;
    tavik_sharpen_runner runner;
    tavik_sharpen_worker* next;
};

struct tavik_sharpen_context;

tavik_sharpen_context* tavik_sharpen_context_new();
void tavik_sharpen_context_free(tavik_sharpen_context* context);
void tavik_sharpen_context_set_runner(tavik_sharpen_context* context, tavik_sharpen_runner runner);
tavik_sharpen_worker* tavik_sharpen_context_acquire(tavik_sharpen_context* context);
void tavik_sharpen_context_release(tavik_sharpen_worker* worker);
uint64_t tavik_sharpen_context_retained_bytes(const tavik_sharpen_context* context);

int tavik_sharpen_worker_yuv444p10(tavik_sharpen_worker* worker, uint16_t* plane, int width, int height, int stride,
                                   double amount);
int tavik_sharpen_worker_yuyv422(tavik_sharpen_worker* worker, uint8_t* pixels, int width, int height, int stride,
                                 double amount);
int tavik_sharpen_worker_rgba64(tavik_sharpen_worker* worker, uint16_t* pixels, int width, int height, int stride,
                                double amount);
int tavik_sharpen_worker_rgba64_luma(tavik_sharpen_worker* worker, uint16_t* pixels, int width, int height,
                                     int stride, int colorspace, double amount);
void tavik_sharpen_luma_weights(int colorspace, tavik_sharpen_luma_weights_t* out);

} // extern "C"

namespace tavik::module {

// The amount as the kernels use it: float(amount) * 65536 in float, truncated.
int sharpen_amount_q16(double amount);
// Clamps to 0...5 with NaN as 0.
double sharpen_clamp_amount(double amount);

} // namespace tavik::module
