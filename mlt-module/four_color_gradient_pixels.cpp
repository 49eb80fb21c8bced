// Four-colour gradient kernels, in double precision; the jitter is a hash of
// the pixel position, so a frame renders the same every time.
#include "four_color_gradient_pixels.hpp"

#include "hash_mix.hpp"
#include "kernel_args.hpp"
#include "mask_pixels.hpp"

#include <algorithm>
#include <cmath>

namespace {

bool in_range(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

// Per-channel noise in -0.5..0.5 for pixel (j, i).
void noise(int j, int i, double* out) {
    const uint32_t h0 = (static_cast<uint32_t>(j) * 2654435761u) ^ (static_cast<uint32_t>(i) * 2246822519u);
    const uint32_t seeds[3] = {h0, h0 ^ 0xC2B2AE3Du, h0 ^ 0x85655C7Au};
    for (int k = 0; k < 3; ++k) out[k] = static_cast<double>(tavik::module::hash_mix32(seeds[k]) & 0xFFFFFFu) / 16777215.0 - 0.5;
}

double unit_clamp(double v) { return v > 0.0 ? std::min(v, 1.0) : 0.0; } // NaN gives 0

template <typename T>
int paint_rows(T* pixels, int width, int height, int stride, int first_row, int row_count,
               const tavik_four_color_gradient_parameters* p, double aspect) {
    const int deep = sizeof(T) == 2 ? 1 : 0;
    if (!tavik::module::packed_args_ok(pixels, width, height, stride, deep) || first_row < 0 || row_count < 0 ||
        static_cast<int64_t>(first_row) + row_count > height ||
        tavik_four_color_gradient_validate(p, aspect) != 0) {
        return 1;
    }
    if (p->opacity == 0.0 || row_count == 0) {
        return 0;
    }
    constexpr double full = sizeof(T) == 2 ? 65535.0 : 255.0;
    const double e = aspect * width / height;
    const double s = 0.015 + 0.003 * p->blend;
    const double s2 = s * s;
    const double jitter = p->jitter * 0.00015686274509803922;
    const double o = p->opacity / 100.0;
    for (int i = first_row; i < first_row + row_count; ++i) {
        T* row = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<int64_t>(stride) * i);
        const double v = (i + 0.5) / height;
        for (int j = 0; j < width; ++j) {
            const double u = (j + 0.5) / width * e;
            double weights[4];
            double total = 0.0;
            for (int k = 0; k < 4; ++k) {
                const double dx = u - e * p->point_x[k];
                const double dy = v - p->point_y[k];
                weights[k] = 1.0 / (s2 + dy * dy + dx * dx);
                total += weights[k];
            }
            double n[3] = {0.0, 0.0, 0.0};
            if (jitter != 0.0) {
                noise(j, i, n);
            }
            double g[3];
            for (int c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (int k = 0; k < 4; ++k) sum += weights[k] * (p->color[k][c] / 255.0);
                g[c] = unit_clamp(sum / total + jitter * n[c]);
            }
            T* px = row + static_cast<size_t>(j) * 4;
            double picture[3];
            for (int c = 0; c < 3; ++c) picture[c] = px[c] / full;
            const double h = px[3] / full;
            double blended[3];
            const tavik_blend_call call{p->blending_mode, picture, g, blended};
            tavik_blend_rgb(&call);
            const double a_o = h * (1.0 - o) + o;
            for (int c = 0; c < 3; ++c) {
                const double colour =
                    a_o <= 0.0 ? 0.0 : (picture[c] * h * (1.0 - o) + g[c] * o * (1.0 - h) + blended[c] * o * h) / a_o;
                px[c] = static_cast<T>(std::floor(unit_clamp(colour) * full + 0.5));
            }
            px[3] = static_cast<T>(std::floor(unit_clamp(a_o) * full + 0.5));
        }
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_four_color_gradient_validate(const tavik_four_color_gradient_parameters* p, double aspect) {
    if (p == nullptr || !std::isfinite(aspect) || aspect <= 0.0 || p->blending_mode < 0 || p->blending_mode > 22 ||
        !in_range(p->blend, 0, 100) || !in_range(p->jitter, 0, 100) || !in_range(p->opacity, 0, 100)) {
        return 1;
    }
    for (int k = 0; k < 4; ++k) {
        if (!in_range(p->point_x[k], 0, 1) || !in_range(p->point_y[k], 0, 1)) {
            return 1;
        }
        for (double c : p->color[k]) {
            if (!in_range(c, 0, 255)) {
                return 1;
            }
        }
    }
    return 0;
}

int tavik_four_color_gradient_is_identity(const tavik_four_color_gradient_parameters* p, double aspect) {
    return tavik_four_color_gradient_validate(p, aspect) == 0 && p->opacity == 0.0;
}

int tavik_four_color_gradient_rgba_rows(uint8_t* pixels, int width, int height, int stride, int first_row,
                                        int row_count, const tavik_four_color_gradient_parameters* p, double aspect) {
    return paint_rows(pixels, width, height, stride, first_row, row_count, p, aspect);
}

int tavik_four_color_gradient_rgba64_rows(uint16_t* pixels, int width, int height, int stride, int first_row,
                                          int row_count, const tavik_four_color_gradient_parameters* p,
                                          double aspect) {
    return paint_rows(pixels, width, height, stride, first_row, row_count, p, aspect);
}

int tavik_four_color_gradient_rgba(uint8_t* pixels, int width, int height, int stride,
                                   const tavik_four_color_gradient_parameters* p, double aspect) {
    return paint_rows(pixels, width, height, stride, 0, height, p, aspect);
}

int tavik_four_color_gradient_rgba64(uint16_t* pixels, int width, int height, int stride,
                                     const tavik_four_color_gradient_parameters* p, double aspect) {
    return paint_rows(pixels, width, height, stride, 0, height, p, aspect);
}

} // extern "C"
