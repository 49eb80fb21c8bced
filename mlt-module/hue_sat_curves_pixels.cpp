// Hue/saturation kernels: the HSL transform in single precision, the grid
// built from it and tetrahedral interpolation through the grid (floats for
// 16-bit, integers on the 8-bit grid).
#include "hue_sat_curves_pixels.hpp"

#include "kernel_args.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <utility>

namespace {

constexpr float kSixth = 1.0f / 6.0f;
constexpr float kThird = 1.0f / 3.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;

template <typename Curves>
auto all_curves(Curves* c) {
    return std::array{c->hue_vs_sat, c->hue_vs_hue, c->hue_vs_luma, c->luma_vs_sat, c->sat_vs_sat};
}

// Hue does not wrap: a hue just below 1 reads between samples 254 and 255.
float lookup(const float* curve, float x) {
    const float clamped = std::clamp(x, 0.0f, 1.0f);
    const float scaled = 255.0f * clamped;
    const int k = static_cast<int>(std::floor(scaled));
    const float f = scaled - static_cast<float>(k);
    const int next = k == 255 ? 255 : k + 1;
    return curve[k] + f * (curve[next] - curve[k]);
}

float frac(float x) { return x - std::floor(x); }

float hue_channel(float p, float q, float t) {
    if (t < kSixth) {
        return p + (q - p) * 6.0f * t;
    }
    if (t < 0.5f) {
        return q;
    }
    if (t < kTwoThirds) {
        return p + (q - p) * (4.0f - 6.0f * t);
    }
    return p;
}

void transform_rgb(const tavik_hue_sat_curves& c, float r, float g, float b, float* out) {
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float delta = max - min;
    const float l = (max + min) * 0.5f;
    float h = 0.0f;
    float s = 0.0f;
    if (delta > 1e-7f) {
        s = l > 0.5f ? delta / (2.0f - (max + min)) : delta / (max + min);
        if (max == r) {
            h = std::fmod((g - b) / delta + (g < b ? 6.0f : 0.0f), 6.0f) * kSixth;
        } else if (max == g) {
            h = (b - r) * kSixth / delta + kThird;
        } else {
            h = (r - g) * kSixth / delta + kTwoThirds;
        }
    }
    const float saturation = std::clamp(
        s * 8.0f * lookup(c.hue_vs_sat, h) * lookup(c.sat_vs_sat, s) * lookup(c.luma_vs_sat, l), 0.0f, 1.0f);
    const float lightness = std::clamp(l - 0.5f + lookup(c.hue_vs_luma, h), 0.0f, 1.0f);
    if (saturation > 1e-7f) {
        const float hue = frac(h - 0.5f + lookup(c.hue_vs_hue, h));
        const float q = lightness < 0.5f ? lightness * (1.0f + saturation)
                                         : lightness + saturation - lightness * saturation;
        const float p = 2.0f * lightness - q;
        out[0] = hue_channel(p, q, frac(hue + kThird));
        out[1] = hue_channel(p, q, hue);
        out[2] = hue_channel(p, q, frac(hue - kThird));
    } else {
        out[0] = out[1] = out[2] = lightness;
    }
}

template <typename T>
T store(float x, float full) {
    return static_cast<T>(std::lround(std::clamp(x, 0.0f, 1.0f) * full));
}

int grid_index(int r, int g, int b) { return (r * 65 + g) * 65 + b; }

// The corners of the tetrahedron that holds a point: start at the low
// corner and step one axis at a time, largest fraction first. `order`
// receives the axes (0 red, 1 green, 2 blue) in stepping order.
template <typename F>
void stepping_order(const F* fractions, int* order) {
    order[0] = 0;
    order[1] = 1;
    order[2] = 2;
    if (fractions[order[1]] > fractions[order[0]]) std::swap(order[0], order[1]);
    if (fractions[order[2]] > fractions[order[1]]) std::swap(order[1], order[2]);
    if (fractions[order[1]] > fractions[order[0]]) std::swap(order[0], order[1]);
}

template <typename F, typename Corner>
void walk_tetrahedron(const int* low, const int* high, const F* fractions, Corner corner) {
    int order[3];
    stepping_order(fractions, order);
    int at[3] = {low[0], low[1], low[2]};
    int previous = grid_index(at[0], at[1], at[2]);
    corner(previous, previous, F(0), true);
    for (int step = 0; step < 3; ++step) {
        const int axis = order[step];
        at[axis] = high[axis];
        const int next = grid_index(at[0], at[1], at[2]);
        corner(previous, next, fractions[axis], false);
        previous = next;
    }
}

} // namespace

extern "C" {

void tavik_hue_sat_curves_identity(tavik_hue_sat_curves* curves) {
    if (curves != nullptr) {
        for (float* curve : all_curves(curves)) std::fill_n(curve, 256, 0.5f);
    }
}

int tavik_hue_sat_curves_validate(const tavik_hue_sat_curves* curves) {
    if (curves == nullptr) {
        return 1;
    }
    for (const float* curve : all_curves(curves)) {
        for (int k = 0; k < 256; ++k) {
            if (!std::isfinite(curve[k]) || curve[k] < 0.0f || curve[k] > 1.0f) {
                return 1;
            }
        }
    }
    return 0;
}

int tavik_hue_sat_curves_is_identity(const tavik_hue_sat_curves* curves) {
    if (tavik_hue_sat_curves_validate(curves) != 0) {
        return 0;
    }
    for (const float* curve : all_curves(curves)) {
        if (!std::all_of(curve, curve + 256, [](float v) { return v == 0.5f; })) {
            return 0;
        }
    }
    return 1;
}

tavik_hue_sat_curves_cube* tavik_hue_sat_curves_cube_new(const tavik_hue_sat_curves* curves) {
    if (tavik_hue_sat_curves_validate(curves) != 0 || tavik_hue_sat_curves_is_identity(curves)) {
        return nullptr;
    }
    auto* cube = new (std::nothrow) tavik_hue_sat_curves_cube;
    if (cube == nullptr) {
        return nullptr;
    }
    cube->references.store(1);
    for (int r = 0; r <= 64; ++r) {
        for (int g = 0; g <= 64; ++g) {
            for (int b = 0; b <= 64; ++b) {
                float out[3];
                transform_rgb(*curves, static_cast<float>(r) / 64.0f, static_cast<float>(g) / 64.0f,
                              static_cast<float>(b) / 64.0f, out);
                const int at = grid_index(r, g, b) * 4;
                for (int c = 0; c < 3; ++c) {
                    cube->grid16[at + c] = store<uint16_t>(out[c], 65535.0f);
                    cube->grid8[at + c] = store<uint8_t>(out[c], 255.0f);
                }
                cube->grid16[at + 3] = 0;
                cube->grid8[at + 3] = 0;
            }
        }
    }
    return cube;
}

void tavik_hue_sat_curves_cube_retain(tavik_hue_sat_curves_cube* cube) {
    if (cube != nullptr) {
        cube->references.fetch_add(1);
    }
}

void tavik_hue_sat_curves_cube_release(tavik_hue_sat_curves_cube* cube) {
    if (cube != nullptr && cube->references.fetch_sub(1) == 1) {
        delete cube;
    }
}

const uint16_t* tavik_hue_sat_curves_cube_rgba16(const tavik_hue_sat_curves_cube* cube) {
    return cube == nullptr ? nullptr : cube->grid16;
}

int tavik_hue_sat_curves_rgba64_cube(uint16_t* pixels, int width, int height, int stride,
                                     const tavik_hue_sat_curves_cube* cube) {
    if (cube == nullptr || !tavik::module::rgba64_args_ok(pixels, width, height, stride)) {
        return 1;
    }
    const uint16_t* grid = cube->grid16;
    for (int y = 0; y < height; ++y) {
        uint16_t* p = tavik::module::row64(pixels, stride, y);
        for (int x = 0; x < width; ++x, p += 4) {
            int low[3];
            int high[3];
            float fractions[3];
            for (int c = 0; c < 3; ++c) {
                const float scaled = std::clamp(static_cast<float>(p[c]) / 65535.0f, 0.0f, 1.0f) * 64.0f;
                low[c] = static_cast<int>(std::floor(scaled));
                fractions[c] = scaled - static_cast<float>(low[c]);
                high[c] = low[c] == 64 ? 64 : low[c] + 1;
            }
            float value[3] = {0.0f, 0.0f, 0.0f};
            walk_tetrahedron(low, high, fractions, [&](int from, int to, float f, bool start) {
                for (int c = 0; c < 3; ++c) {
                    if (start) {
                        value[c] = static_cast<float>(grid[to * 4 + c]);
                    } else {
                        value[c] += f * (static_cast<float>(grid[to * 4 + c]) - static_cast<float>(grid[from * 4 + c]));
                    }
                }
            });
            for (int c = 0; c < 3; ++c) {
                p[c] = store<uint16_t>(value[c] / 65535.0f, 65535.0f);
            }
        }
    }
    return 0;
}

int tavik_hue_sat_curves_rgba_cube(uint8_t* pixels, int width, int height, int stride,
                                   const tavik_hue_sat_curves_cube* cube) {
    if (cube == nullptr || !tavik::module::rgba_args_ok(pixels, width, height, stride)) {
        return 1;
    }
    const uint8_t* grid = cube->grid8;
    for (int y = 0; y < height; ++y) {
        uint8_t* p = pixels + static_cast<int64_t>(stride) * y;
        for (int x = 0; x < width; ++x, p += 4) {
            int low[3];
            int high[3];
            int fractions[3]; // in 255ths
            for (int c = 0; c < 3; ++c) {
                const int v = p[c];
                low[c] = (v * 1052736) >> 22;
                fractions[c] = 64 * v - 255 * low[c];
                high[c] = v == 255 ? 64 : low[c] + 1;
            }
            int accumulator[3] = {0, 0, 0};
            walk_tetrahedron(low, high, fractions, [&](int from, int to, int f, bool start) {
                for (int c = 0; c < 3; ++c) {
                    if (start) {
                        accumulator[c] = 255 * grid[to * 4 + c];
                    } else {
                        accumulator[c] += f * (grid[to * 4 + c] - grid[from * 4 + c]);
                    }
                }
            });
            for (int c = 0; c < 3; ++c) {
                p[c] = static_cast<uint8_t>(std::clamp((accumulator[c] + 127) / 255, 0, 255));
            }
        }
    }
    return 0;
}

int tavik_hue_sat_curves_rgba(uint8_t* pixels, int width, int height, int stride,
                              const tavik_hue_sat_curves* curves) {
    if (!tavik::module::rgba_args_ok(pixels, width, height, stride) || tavik_hue_sat_curves_validate(curves) != 0) {
        return 1;
    }
    if (tavik_hue_sat_curves_is_identity(curves)) {
        return 0;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* p = pixels + static_cast<int64_t>(stride) * y;
        for (int x = 0; x < width; ++x, p += 4) {
            float out[3];
            transform_rgb(*curves, static_cast<float>(p[0]) * 0.003921569f, static_cast<float>(p[1]) * 0.003921569f,
                          static_cast<float>(p[2]) * 0.003921569f, out);
            for (int c = 0; c < 3; ++c) p[c] = store<uint8_t>(out[c], 255.0f);
        }
    }
    return 0;
}

int tavik_hue_sat_curves_rgba64(uint16_t* pixels, int width, int height, int stride,
                                const tavik_hue_sat_curves* curves) {
    if (!tavik::module::rgba64_args_ok(pixels, width, height, stride) ||
        tavik_hue_sat_curves_validate(curves) != 0) {
        return 1;
    }
    if (tavik_hue_sat_curves_is_identity(curves)) {
        return 0;
    }
    for (int y = 0; y < height; ++y) {
        uint16_t* p = tavik::module::row64(pixels, stride, y);
        for (int x = 0; x < width; ++x, p += 4) {
            float out[3];
            transform_rgb(*curves, static_cast<float>(p[0]) * 0.000015259022f,
                          static_cast<float>(p[1]) * 0.000015259022f, static_cast<float>(p[2]) * 0.000015259022f,
                          out);
            for (int c = 0; c < 3; ++c) p[c] = store<uint16_t>(out[c], 65535.0f);
        }
    }
    return 0;
}

} // extern "C"
