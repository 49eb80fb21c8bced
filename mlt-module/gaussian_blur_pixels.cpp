#include "gaussian_blur_pixels.hpp"
#include "pixel_formats.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

float normal_or(double value, float fallback) {
    const float f = static_cast<float>(value);
    return std::isnormal(f) ? f : fallback;
}

// Each sample costs one fused multiply-add. Without FMA in the baseline
// instruction set every std::fmaf is a call into libm; the FMA clone makes it
// one instruction and lets the loops widen. fmaf is exactly rounded either
// way, so every clone gives the same bits.
#define TAVIK_BLUR_CLONES __attribute__((target_clones("fma", "default")))
#define TAVIK_BLUR_INLINE inline __attribute__((always_inline))

// GCC's -O2 vectoriser takes only loops it can widen without run-time alias
// checks or a scalar tail; the loops below run in fixed chunks over
// pointers that do not alias, with the tail done one sample at a time.
constexpr ptrdiff_t kChunk = 16;

// One line of `count` pixels of four channels, the channels of a pixel
// side by side: each channel runs its own recursion, and the four chains
// step together instead of one after another.
TAVIK_BLUR_INLINE void recurse_pixels(float* v, ptrdiff_t count, float nu, float boundary) {
    for (int k = 0; k < 4; ++k) {
        v[k] *= boundary;
    }
    for (ptrdiff_t n = 1; n < count; ++n) {
        for (int k = 0; k < 4; ++k) {
            v[n * 4 + k] = std::fmaf(nu, v[(n - 1) * 4 + k], v[n * 4 + k]);
        }
    }
    for (int k = 0; k < 4; ++k) {
        v[(count - 1) * 4 + k] *= boundary;
    }
    for (ptrdiff_t n = count - 2; n >= 0; --n) {
        for (int k = 0; k < 4; ++k) {
            v[n * 4 + k] = std::fmaf(nu, v[(n + 1) * 4 + k], v[n * 4 + k]);
        }
    }
}

// Two lines at once: their chains are independent, so the second one's
// multiply-adds fill the latency of the first's.
TAVIK_BLUR_INLINE void recurse_pixel_pair(float* __restrict v, float* __restrict w, ptrdiff_t count, float nu, float boundary) {
    for (int k = 0; k < 4; ++k) {
        v[k] *= boundary;
        w[k] *= boundary;
    }
    for (ptrdiff_t n = 1; n < count; ++n) {
        for (int k = 0; k < 4; ++k) {
            v[n * 4 + k] = std::fmaf(nu, v[(n - 1) * 4 + k], v[n * 4 + k]);
            w[n * 4 + k] = std::fmaf(nu, w[(n - 1) * 4 + k], w[n * 4 + k]);
        }
    }
    for (int k = 0; k < 4; ++k) {
        v[(count - 1) * 4 + k] *= boundary;
        w[(count - 1) * 4 + k] *= boundary;
    }
    for (ptrdiff_t n = count - 2; n >= 0; --n) {
        for (int k = 0; k < 4; ++k) {
            v[n * 4 + k] = std::fmaf(nu, v[(n + 1) * 4 + k], v[n * 4 + k]);
            w[n * 4 + k] = std::fmaf(nu, w[(n + 1) * 4 + k], w[n * 4 + k]);
        }
    }
}

// The output code of a finished sample. v is not NaN past the first test,
// so the comparison is fmin's answer without the call.
// (NaN and values at or below zero give 0 through the first test.)
TAVIK_BLUR_INLINE int code_of(float postscale, float value) {
    float v = value * postscale;
    v = v > 0.0f ? v : 0.0f;
    v = v < 65535.0f ? v : 65535.0f;
    return static_cast<int>(std::nearbyint(v));
}

// row = nu * prev + row over one chunk.
TAVIK_BLUR_INLINE void recurse_chunk(float* __restrict row, const float* __restrict prev, float nu) {
    for (ptrdiff_t k = 0; k < kChunk; ++k) {
        row[k] = std::fmaf(nu, prev[k], row[k]);
    }
}

TAVIK_BLUR_INLINE void recurse_span(float* row, const float* prev, ptrdiff_t first, ptrdiff_t end, float nu) {
    ptrdiff_t i = first;
    for (; i + kChunk <= end; i += kChunk) {
        recurse_chunk(row + i, prev + i, nu);
    }
    for (; i < end; ++i) {
        row[i] = std::fmaf(nu, prev[i], row[i]);
    }
}

template <typename In>
TAVIK_BLUR_INLINE void load_chunk(float* __restrict out, const In* __restrict in) {
    for (ptrdiff_t k = 0; k < kChunk; ++k) {
        if constexpr (sizeof(In) == 1) {
            out[k] = static_cast<float>(tavik::module::widen8(in[k]));
        } else {
            out[k] = static_cast<float>(in[k]);
        }
    }
}

template <typename In>
TAVIK_BLUR_INLINE void load_line(float* out, const In* in, ptrdiff_t count) {
    ptrdiff_t i = 0;
    for (; i + kChunk <= count; i += kChunk) {
        load_chunk(out + i, in + i);
    }
    for (; i < count; ++i) {
        if constexpr (sizeof(In) == 1) {
            out[i] = static_cast<float>(tavik::module::widen8(in[i]));
        } else {
            out[i] = static_cast<float>(in[i]);
        }
    }
}

template <typename Out>
TAVIK_BLUR_INLINE Out output_of(float postscale, float value) {
    const int code = code_of(postscale, value);
    if constexpr (sizeof(Out) == 1) {
        return tavik::module::narrow16(static_cast<uint16_t>(code));
    } else {
        return static_cast<uint16_t>(code);
    }
}

template <typename Out>
TAVIK_BLUR_INLINE void store_chunk(Out* __restrict out, const float* __restrict in, float postscale) {
    for (ptrdiff_t k = 0; k < kChunk; ++k) {
        out[k] = output_of<Out>(postscale, in[k]);
    }
}

template <typename Out>
TAVIK_BLUR_INLINE void store_line(Out* out, const float* in, ptrdiff_t count, float postscale) {
    ptrdiff_t i = 0;
    for (; i + kChunk <= count; i += kChunk) {
        store_chunk(out + i, in + i, postscale);
    }
    for (; i < count; ++i) {
        out[i] = output_of<Out>(postscale, in[i]);
    }
}

// Columns [first_column, end_column) blurred and stored as output codes.
// Column by column would stride through memory, so a strip of columns walks
// the rows together; a strip's rows stay in cache from the forward pass
// through the backward one, and each row of the strip is stored as soon as
// the backward pass has finished it, instead of in a third pass over the
// whole scratch. Columns are independent, so the strips change no result.
template <typename Out>
TAVIK_BLUR_INLINE void columns_and_store(float* scratch, Out* pixels, int width, int height, int stride,
                                         int first_column, int end_column, const tavik_gaussian_blur* c) {
    constexpr int kStripColumns = 32;
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(width) * 4;
    for (int strip = first_column; strip < end_column; strip += kStripColumns) {
        const ptrdiff_t first = static_cast<ptrdiff_t>(strip) * 4;
        const ptrdiff_t end = static_cast<ptrdiff_t>(std::min(strip + kStripColumns, end_column)) * 4;
        for (ptrdiff_t i = first; i < end; ++i) {
            scratch[i] *= c->boundary;
        }
        for (int y = 1; y < height; ++y) {
            float* row = scratch + y * pitch;
            recurse_span(row, row - pitch, first, end, c->nu);
        }
        for (int y = height - 1; y >= 0; --y) {
            float* row = scratch + y * pitch;
            if (y == height - 1) {
                for (ptrdiff_t i = first; i < end; ++i) {
                    row[i] *= c->boundary;
                }
            } else {
                recurse_span(row, row + pitch, first, end, c->nu);
            }
            Out* out = reinterpret_cast<Out*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * stride);
            store_line(out + first, row + first, end - first, c->postscale);
        }
    }
}

} // namespace

extern "C" {

tavik_gaussian_blur tavik_gaussian_blur_for_sigma(double sigma) {
    const float s = static_cast<float>(sigma);
    const double x = static_cast<double>(s * s) * 0.5;
    const double a = (2.0 * x + 1.0 - std::sqrt(4.0 * x + 1.0)) / (2.0 * x);
    const double g = 1.0 / (1.0 - a);
    const double d = a / x;
    tavik_gaussian_blur out{};
    out.nu = normal_or(a, 0.0f);
    out.boundary = normal_or(g, 1.0f);
    const float d1 = normal_or(d, 1.0f);
    out.postscale = d1 * d1;
    return out;
}

int tavik_gaussian_blur_is_identity(const tavik_gaussian_blur* c) {
    return c != nullptr && c->nu == 0.0f && c->boundary == 1.0f && c->postscale == 1.0f ? 1 : 0;
}

TAVIK_BLUR_CLONES
void tavik_gaussian_blur_rows(float* scratch, int width, int first_row, int end_row, const tavik_gaussian_blur* c) {
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(width) * 4;
    int y = first_row;
    for (; y + 1 < end_row; y += 2) {
        float* row = scratch + y * pitch;
        recurse_pixel_pair(row, row + pitch, width, c->nu, c->boundary);
    }
    if (y < end_row) {
        recurse_pixels(scratch + y * pitch, width, c->nu, c->boundary);
    }
}

int tavik_gaussian_blur_code(const tavik_gaussian_blur* c, float value) { return code_of(c->postscale, value); }

int tavik_gaussian_blur_rgba64(uint16_t* pixels, int width, int height, int stride, const tavik_gaussian_blur* c,
                               float* scratch) {
    if (pixels == nullptr || c == nullptr || scratch == nullptr || width <= 0 || height <= 0 ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 8) {
        return 1;
    }
    tavik::module::gaussian_blur_load_rgba64(pixels, width, stride, 0, height, scratch);
    tavik_gaussian_blur_rows(scratch, width, 0, height, c);
    tavik::module::gaussian_blur_columns_store_rgba64(scratch, pixels, width, height, stride, 0, width, c);
    return 0;
}

} // extern "C"

namespace tavik::module {

TAVIK_BLUR_CLONES
void gaussian_blur_load_rgba(const uint8_t* pixels, int width, int stride, int first, int end, float* scratch) {
    for (int y = first; y < end; ++y) {
        const uint8_t* in = pixels + static_cast<ptrdiff_t>(y) * stride;
        float* out = scratch + static_cast<ptrdiff_t>(y) * width * 4;
        load_line(out, in, static_cast<ptrdiff_t>(width) * 4);
    }
}

TAVIK_BLUR_CLONES
void gaussian_blur_load_rgba64(const uint16_t* pixels, int width, int stride, int first, int end, float* scratch) {
    for (int y = first; y < end; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(pixels) +
                                                           static_cast<ptrdiff_t>(y) * stride);
        float* out = scratch + static_cast<ptrdiff_t>(y) * width * 4;
        load_line(out, in, static_cast<ptrdiff_t>(width) * 4);
    }
}

TAVIK_BLUR_CLONES
void gaussian_blur_columns_store_rgba(float* scratch, uint8_t* pixels, int width, int height, int stride,
                                      int first_column, int end_column, const tavik_gaussian_blur* c) {
    columns_and_store(scratch, pixels, width, height, stride, first_column, end_column, c);
}

TAVIK_BLUR_CLONES
void gaussian_blur_columns_store_rgba64(float* scratch, uint16_t* pixels, int width, int height, int stride,
                                        int first_column, int end_column, const tavik_gaussian_blur* c) {
    columns_and_store(scratch, pixels, width, height, stride, first_column, end_column, c);
}

} // namespace tavik::module
