#include "gaussian_blur_pixels.hpp"
#include "pixel_formats.hpp"

#include <cmath>
#include <cstddef>

namespace {

float normal_or(double value, float fallback) {
    const float f = static_cast<float>(value);
    return std::isnormal(f) ? f : fallback;
}

// One line of `count` samples `step` floats apart, one channel.
void recurse_line(float* v, ptrdiff_t count, ptrdiff_t step, float nu, float boundary) {
    v[0] *= boundary;
    for (ptrdiff_t n = 1; n < count; ++n) {
        v[n * step] = std::fmaf(nu, v[(n - 1) * step], v[n * step]);
    }
    v[(count - 1) * step] *= boundary;
    for (ptrdiff_t n = count - 2; n >= 0; --n) {
        v[n * step] = std::fmaf(nu, v[(n + 1) * step], v[n * step]);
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

void tavik_gaussian_blur_rows(float* scratch, int width, int first_row, int end_row, const tavik_gaussian_blur* c) {
    for (int y = first_row; y < end_row; ++y) {
        float* row = scratch + static_cast<ptrdiff_t>(y) * width * 4;
        for (int channel = 0; channel < 4; ++channel) {
            recurse_line(row + channel, width, 4, c->nu, c->boundary);
        }
    }
}

void tavik_gaussian_blur_columns(float* scratch, int width, int height, int first_column, int end_column,
                                 const tavik_gaussian_blur* c) {
    // Column by column strides through memory; walking the rows of a band of
    // columns together keeps the accesses sequential.
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(width) * 4;
    const ptrdiff_t first = static_cast<ptrdiff_t>(first_column) * 4;
    const ptrdiff_t end = static_cast<ptrdiff_t>(end_column) * 4;
    const float nu = c->nu;
    for (ptrdiff_t i = first; i < end; ++i) {
        scratch[i] *= c->boundary;
    }
    for (int y = 1; y < height; ++y) {
        float* row = scratch + y * pitch;
        const float* above = row - pitch;
        for (ptrdiff_t i = first; i < end; ++i) {
            row[i] = std::fmaf(nu, above[i], row[i]);
        }
    }
    float* last = scratch + (height - 1) * pitch;
    for (ptrdiff_t i = first; i < end; ++i) {
        last[i] *= c->boundary;
    }
    for (int y = height - 2; y >= 0; --y) {
        float* row = scratch + y * pitch;
        const float* below = row + pitch;
        for (ptrdiff_t i = first; i < end; ++i) {
            row[i] = std::fmaf(nu, below[i], row[i]);
        }
    }
}

int tavik_gaussian_blur_code(const tavik_gaussian_blur* c, float value) {
    const float v = value * c->postscale;
    if (!(v > 0.0f)) {
        return 0;
    }
    return static_cast<int>(std::nearbyint(std::fmin(v, 65535.0f)));
}

int tavik_gaussian_blur_rgba64(uint16_t* pixels, int width, int height, int stride, const tavik_gaussian_blur* c,
                               float* scratch) {
    if (pixels == nullptr || c == nullptr || scratch == nullptr || width <= 0 || height <= 0 ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 8) {
        return 1;
    }
    tavik::module::gaussian_blur_load_rgba64(pixels, width, stride, 0, height, scratch);
    tavik_gaussian_blur_rows(scratch, width, 0, height, c);
    tavik_gaussian_blur_columns(scratch, width, height, 0, width, c);
    tavik::module::gaussian_blur_store_rgba64(pixels, width, stride, 0, height, scratch, c);
    return 0;
}

} // extern "C"

namespace tavik::module {

void gaussian_blur_load_rgba(const uint8_t* pixels, int width, int stride, int first, int end, float* scratch) {
    for (int y = first; y < end; ++y) {
        const uint8_t* in = pixels + static_cast<ptrdiff_t>(y) * stride;
        float* out = scratch + static_cast<ptrdiff_t>(y) * width * 4;
        for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(width) * 4; ++i) {
            out[i] = static_cast<float>(widen8(in[i]));
        }
    }
}

void gaussian_blur_load_rgba64(const uint16_t* pixels, int width, int stride, int first, int end, float* scratch) {
    for (int y = first; y < end; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(pixels) +
                                                           static_cast<ptrdiff_t>(y) * stride);
        float* out = scratch + static_cast<ptrdiff_t>(y) * width * 4;
        for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(width) * 4; ++i) {
            out[i] = static_cast<float>(in[i]);
        }
    }
}

void gaussian_blur_store_rgba(uint8_t* pixels, int width, int stride, int first, int end, const float* scratch,
                              const tavik_gaussian_blur* c) {
    for (int y = first; y < end; ++y) {
        uint8_t* out = pixels + static_cast<ptrdiff_t>(y) * stride;
        const float* in = scratch + static_cast<ptrdiff_t>(y) * width * 4;
        for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(width) * 4; ++i) {
            out[i] = narrow16(static_cast<uint16_t>(tavik_gaussian_blur_code(c, in[i])));
        }
    }
}

void gaussian_blur_store_rgba64(uint16_t* pixels, int width, int stride, int first, int end, const float* scratch,
                                const tavik_gaussian_blur* c) {
    for (int y = first; y < end; ++y) {
        auto* out = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * stride);
        const float* in = scratch + static_cast<ptrdiff_t>(y) * width * 4;
        for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(width) * 4; ++i) {
            out[i] = static_cast<uint16_t>(tavik_gaussian_blur_code(c, in[i]));
        }
    }
}

} // namespace tavik::module
