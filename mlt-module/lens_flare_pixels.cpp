// Lens-flare kernels in single precision. Every falloff is a polynomial
// approximation of e^-v cut off at v = 12, the same on CPU and GPU.
#include "lens_flare_pixels.hpp"

#include "kernel_args.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr float kGhostFractions[3][4] = {{0.7f, 1.35f, 1.85f, 2.35f}, {0.85f, 1.55f, 2.15f, 0.0f}, {1.1f, 1.75f, 2.25f, 0.0f}};

float falloff(float v) {
    static const auto powers = [] {
        std::array<float, 18> out{};
        for (int k = 0; k < 18; ++k) out[k] = std::ldexp(1.0f, -k);
        return out;
    }();
    if (!(v < 12.0f)) {
        return 0.0f;
    }
    const int k = static_cast<int>(v * 1.442695f);
    const float r = v - static_cast<float>(k) * 0.6931472f;
    const float p = 1.0f + r * (-1.0f + r * (0.5f + r * (-0.16666667f + r * (0.041666668f - 0.008333334f * r))));
    return p * powers[k];
}

float ring(float d2, float radius, float width) {
    const float t = (d2 - radius * radius) / (2.0f * radius * width);
    return falloff(t * t);
}

struct Rgb {
    float r, g, b;
};

void add(Rgb& f, float weight, float fall, float r, float g, float b) {
    if (fall == 0.0f) {
        return;
    }
    f.r += r * weight * fall;
    f.g += g * weight * fall;
    f.b += b * weight * fall;
}

Rgb emission_at(const tavik_lens_flare_layout& l, int x, int y) {
    const float px = (static_cast<float>(x) + 0.5f) * l.pixel_x_scale;
    const float py = (static_cast<float>(y) + 0.5f) * l.pixel_y_scale;
    const float dx = px - l.flare_x;
    const float dy = py - l.flare_y;
    const float r2 = dx * dx + dy * dy;
    float d2[4];
    for (int k = 0; k < 4; ++k) {
        const float gx = px - l.ghost_x[k];
        const float gy = py - l.ghost_y[k];
        d2[k] = gx * gx + gy * gy;
    }
    Rgb f{0.0f, 0.0f, 0.0f};
    const float adx = std::abs(dx);
    const float ady = std::abs(dy);
    switch (l.lens_type) {
    case 1:
        add(f, 0.3f, falloff(18.0f * r2), 1.0f, 0.42f, 0.12f);
        add(f, 0.72f, falloff(180.0f * r2), 1.0f, 0.78f, 0.42f);
        add(f, 1.15f, falloff(1500.0f * r2), 1.0f, 0.96f, 0.84f);
        add(f, 0.2f, ring(r2, 0.105f, 0.014f), 1.0f, 0.55f, 0.18f);
        add(f, 0.1f, falloff(38.0f * d2[0]), 1.0f, 0.28f, 0.08f);
        add(f, 0.15f, ring(d2[1], 0.135f, 0.02f), 0.3f, 0.92f, 0.52f);
        add(f, 0.12f, falloff(85.0f * d2[2]), 0.28f, 0.42f, 1.0f);
        break;
    case 2:
        add(f, 0.24f, falloff(75.0f * r2), 0.28f, 0.55f, 1.0f);
        add(f, 0.86f, falloff(620.0f * r2), 0.72f, 0.86f, 1.0f);
        add(f, 1.35f, falloff(3200.0f * r2), 1.0f, 1.0f, 1.0f);
        add(f, 0.24f, ring(r2, 0.055f, 0.006f), 0.3f, 0.64f, 1.0f);
        add(f, 0.16f, ring(d2[0], 0.04f, 0.005f), 0.25f, 0.72f, 1.0f);
        add(f, 0.13f, falloff(430.0f * d2[1]), 0.9f, 0.18f, 0.12f);
        add(f, 0.11f, ring(d2[2], 0.06f, 0.007f), 0.46f, 0.28f, 1.0f);
        break;
    default: {
        add(f, 0.27f, falloff(34.0f * r2), 1.0f, 0.55f, 0.18f);
        add(f, 0.68f, falloff(300.0f * r2), 1.0f, 0.82f, 0.48f);
        add(f, 1.25f, falloff(2200.0f * r2), 1.0f, 0.98f, 0.88f);
        const float streaks = 0.18f * falloff(150.0f * ady) * falloff(3.2f * adx) +
                              0.12f * falloff(190.0f * adx) * falloff(4.0f * ady) +
                              0.07f * (falloff(120.0f * std::abs(dx - dy)) + falloff(120.0f * std::abs(dx + dy))) *
                                  falloff(4.4f * (adx + ady));
        add(f, 1.0f, streaks, 1.0f, 0.82f, 0.5f);
        add(f, 0.13f, falloff(480.0f * d2[0]), 0.18f, 0.62f, 1.0f);
        add(f, 0.1f, falloff(95.0f * d2[1]), 0.16f, 0.85f, 0.5f);
        add(f, 0.11f, ring(d2[1], 0.07f, 0.01f), 0.2f, 1.0f, 0.56f);
        add(f, 0.11f, falloff(210.0f * d2[2]), 0.95f, 0.18f, 0.1f);
        add(f, 0.1f, ring(d2[3], 0.105f, 0.012f), 0.22f, 0.4f, 1.0f);
        break;
    }
    }
    return f;
}

float unit_clamp(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; } // NaN gives 0

template <typename T>
int flare_rows(T* pixels, int width, int height, int stride, int first_row, int row_count,
               const tavik_lens_flare_parameters* p, double aspect) {
    constexpr bool deep = sizeof(T) == 2;
    if (tavik_lens_flare_validate(p, aspect) != 0 ||
        !tavik::module::packed_args_ok(pixels, width, height, stride, deep ? 1 : 0) || first_row < 0 ||
        row_count < 0 || static_cast<int64_t>(first_row) + row_count > height) {
        return 1;
    }
    if (p->brightness == 0.0) {
        return 0;
    }
    constexpr float full = deep ? 65535.0f : 255.0f;
    tavik_lens_flare_layout l;
    tavik_lens_flare_layout_for(width, height, p, &l, aspect);
    for (int y = first_row; y < first_row + row_count; ++y) {
        T* row = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<int64_t>(stride) * y);
        for (int x = 0; x < width; ++x) {
            const Rgb e = emission_at(l, x, y);
            const float f[3] = {unit_clamp(e.r * l.brightness), unit_clamp(e.g * l.brightness),
                                unit_clamp(e.b * l.brightness)};
            const float a = std::max({f[0], f[1], f[2]});
            if (!(a > 0.0f)) {
                continue;
            }
            T* px = row + static_cast<size_t>(x) * 4;
            const float a_s = static_cast<float>(px[3]) / full;
            const float a_o = a + a_s * (1.0f - a);
            for (int k = 0; k < 3; ++k) {
                const float c = static_cast<float>(px[k]) / full;
                px[k] = static_cast<T>(std::clamp((f[k] + c * a_s * (1.0f - f[k])) / a_o, 0.0f, 1.0f) * full + 0.5f);
            }
            px[3] = static_cast<T>(std::clamp(a_o, 0.0f, 1.0f) * full + 0.5f);
        }
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_lens_flare_validate(const tavik_lens_flare_parameters* p, double aspect) {
    const auto unit = [](double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; };
    return p != nullptr && unit(p->center_x) && unit(p->center_y) && std::isfinite(p->brightness) &&
                   p->brightness >= 0.0 && p->brightness <= 300.0 && p->lens_type >= 0 && p->lens_type <= 2 &&
                   std::isfinite(aspect) && aspect > 0.0
               ? 0
               : 1;
}

int tavik_lens_flare_is_identity(const tavik_lens_flare_parameters* p, double aspect) {
    return tavik_lens_flare_validate(p, aspect) == 0 && p->brightness == 0.0;
}

int tavik_lens_flare_layout_for(int width, int height, const tavik_lens_flare_parameters* p,
                                tavik_lens_flare_layout* l, double aspect) {
    if (l == nullptr || width < 1 || height < 1 || tavik_lens_flare_validate(p, aspect) != 0) {
        return 1;
    }
    const float e = static_cast<float>(aspect * width / height);
    *l = {};
    l->flare_x = static_cast<float>(p->center_x) * e;
    l->flare_y = static_cast<float>(p->center_y);
    for (int k = 0; k < 4; ++k) {
        const float o = kGhostFractions[p->lens_type][k];
        l->ghost_x[k] = l->flare_x + o * (e / 2.0f - l->flare_x);
        l->ghost_y[k] = l->flare_y + o * (0.5f - l->flare_y);
    }
    l->pixel_x_scale = e / static_cast<float>(width);
    l->pixel_y_scale = 1.0f / static_cast<float>(height);
    l->brightness = static_cast<float>(p->brightness * 0.01);
    l->lens_type = p->lens_type;
    l->width = width;
    l->height = height;
    return 0;
}

int tavik_lens_flare_rgba_rows(uint8_t* pixels, int width, int height, int stride, int first_row, int row_count,
                               const tavik_lens_flare_parameters* p, double aspect) {
    return flare_rows(pixels, width, height, stride, first_row, row_count, p, aspect);
}

int tavik_lens_flare_rgba64_rows(uint16_t* pixels, int width, int height, int stride, int first_row, int row_count,
                                 const tavik_lens_flare_parameters* p, double aspect) {
    return flare_rows(pixels, width, height, stride, first_row, row_count, p, aspect);
}

int tavik_lens_flare_rgba(uint8_t* pixels, int width, int height, int stride, const tavik_lens_flare_parameters* p,
                          double aspect) {
    return flare_rows(pixels, width, height, stride, 0, height, p, aspect);
}

int tavik_lens_flare_rgba64(uint16_t* pixels, int width, int height, int stride,
                            const tavik_lens_flare_parameters* p, double aspect) {
    return flare_rows(pixels, width, height, stride, 0, height, p, aspect);
}

} // extern "C"
