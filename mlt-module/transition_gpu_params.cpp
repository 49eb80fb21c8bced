// The constants and axes tables of the transition kinds for the GPU kernel,
// worked out on the CPU from the same geometry the CPU kernels use.
#include "transition_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int kMaxSide = 16384;

double smoothstep(double t) {
    t = std::min(std::max(t, 0.0), 1.0);
    return t * t * (3.0 - 2.0 * t);
}

int share_axis_of(int kind) {
    switch (kind) {
    case 13: case 14: case 17: case 18: case 21: case 22: case 24:
        return 1;
    case 26:
        return 2;
    default:
        return 0;
    }
}

float* texel(float* axes, int row, int index, int side) { return axes + (static_cast<size_t>(row) * side + index) * 4; }

// Row 0: one texel per column, row 1: one per row; x, y, z zero, w one.
void reset_axes(float* axes, int width, int height) {
    const int side = std::max(width, height);
    std::fill(axes, axes + static_cast<size_t>(side) * 8, 0.0f);
    for (int x = 0; x < width; ++x) {
        texel(axes, 0, x, side)[3] = 1.0f;
    }
    for (int y = 0; y < height; ++y) {
        texel(axes, 1, y, side)[3] = 1.0f;
    }
}

} // namespace

extern "C" {

int tavik_transition_spatial_axes(int kind, int width, int height, float* axes, double progress) {
    if (kind <= 10 || tavik_transition_kind_is_spatial(kind) == 0 || width <= 0 || height <= 0 || axes == nullptr ||
        !std::isfinite(progress) || width > kMaxSide || height > kMaxSide) {
        return -1;
    }
    const double p = std::min(std::max(progress, 0.0), 1.0);
    const int side = std::max(width, height);
    for (int x = 0; x < width; ++x) {
        const tavik::module::TransitionSample s = tavik::module::select_sample(kind, x, height / 2, width, height, p);
        float* t = texel(axes, 0, x, side);
        t[0] = static_cast<float>(s.a_x);
        t[1] = static_cast<float>(s.b_x);
        t[2] = static_cast<float>(s.g);
    }
    for (int y = 0; y < height; ++y) {
        const tavik::module::TransitionSample s = tavik::module::select_sample(kind, width / 2, y, width, height, p);
        float* t = texel(axes, 1, y, side);
        t[0] = static_cast<float>(s.a_y);
        t[1] = static_cast<float>(s.b_y);
        t[2] = static_cast<float>(s.g);
    }
    return share_axis_of(kind);
}

int tavik_transition_gpu_prepare(int kind, int width, int height, tavik_transition_gpu_params* params, float* axes,
                                 double progress) {
    if (params == nullptr || axes == nullptr || tavik_transition_kind_runs_on_gpu(kind) == 0 ||
        !std::isfinite(progress) || width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
        return 1;
    }
    const double p = std::min(std::max(progress, 0.0), 1.0);
    const double q = 1.0 - p;
    *params = {};
    params->kind = static_cast<uint32_t>(kind);
    params->width = static_cast<uint32_t>(width);
    params->height = static_cast<uint32_t>(height);
    params->endpoint = progress <= 0.0 ? 1u : (progress >= 1.0 ? 2u : 0u);
    params->progress = static_cast<float>(p);
    reset_axes(axes, width, height);
    const int side = std::max(width, height);
    const double w = width;
    const double h = height;
    switch (kind) {
    case 1: case 2: case 29:
        for (int x = 0; x < width; ++x) {
            texel(axes, 0, x, side)[3] =
                static_cast<float>(tavik::module::geometric_coverage(kind, x, 0, width, height, p));
        }
        break;
    case 3: case 4: case 30:
        for (int y = 0; y < height; ++y) {
            texel(axes, 1, y, side)[3] =
                static_cast<float>(tavik::module::geometric_coverage(kind, 0, y, width, height, p));
        }
        break;
    case 5: case 6:
        params->c0 = static_cast<float>(std::hypot(w / 2.0, h / 2.0));
        params->c1 = static_cast<float>(kind == 5 ? 3.0 * (q - 0.5) : 3.0 * (0.5 - q));
        break;
    case 7:
        params->c0 = static_cast<float>(7.853981634 * (q - 0.5));
        break;
    case 8: case 9:
        params->c0 = static_cast<float>(smoothstep((q - 0.8) / 0.19999999999999996));
        params->c1 = static_cast<float>(smoothstep((q - 0.2) / 0.8));
        params->c2 = kind == 9 ? 1.0f : 0.0f;
        break;
    case 10: {
        uint32_t i = 0;
        while (i <= 765 && !(static_cast<double>(i) / 768.0 > q)) {
            ++i;
        }
        params->integer = i;
        break;
    }
    case 28:
        params->c0 = static_cast<float>(std::sin(2.0 * std::numbers::pi * p));
        params->c1 = static_cast<float>(std::cos(2.0 * std::numbers::pi * p));
        params->integer = p <= 0.5 ? 1u : 0u;
        break;
    case 31:
        params->integer = static_cast<uint32_t>(std::floor(64.0 * p));
        break;
    case 34:
        params->integer = p <= 0.5 ? 1u : 0u;
        break;
    case 35: {
        const double s = std::max(0.015 * w, 1.0);
        for (int y = 0; y < height; ++y) {
            const double bulge = height < 2 ? 1.0 : std::sin(std::numbers::pi * y / (h - 1.0));
            const double edge = q * w + std::sin(std::numbers::pi * p) * bulge * 0.08 * w;
            float* t = texel(axes, 1, y, side);
            t[0] = static_cast<float>(edge - s);
            t[1] = static_cast<float>(edge + s);
        }
        break;
    }
    case 38:
        for (int x = 0; x < width; ++x) {
            const int64_t x0 = static_cast<int64_t>(x) * 1920 / width;
            float* t = texel(axes, 0, x, side);
            t[0] = static_cast<float>(x0);
            t[1] = static_cast<float>(std::max(x0 + 1, (static_cast<int64_t>(x) * 1920 + 1920) / width));
        }
        for (int y = 0; y < height; ++y) {
            const int64_t y0 = static_cast<int64_t>(y) * 1080 / height;
            float* t = texel(axes, 1, y, side);
            t[0] = static_cast<float>(y0);
            t[1] = static_cast<float>(std::max(y0 + 1, (static_cast<int64_t>(y) * 1080 + 1080) / height));
        }
        params->integer = static_cast<uint32_t>(std::ceil(p * 16777216.0));
        break;
    default:
        break;
    }
    if (tavik_transition_kind_is_spatial(kind) != 0) {
        const int axis = tavik_transition_spatial_axes(kind, width, height, axes, p);
        if (axis < 0) {
            return 1;
        }
        params->share_axis = static_cast<uint32_t>(axis);
        if (kind == 33) {
            params->integer = static_cast<uint32_t>(tavik_transition_blur_radius(width, height, p));
        }
    }
    return 0;
}

} // extern "C"
