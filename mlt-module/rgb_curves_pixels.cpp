// RGB curve kernels. Each sampled curve becomes a 16-bit curve by monotone
// piecewise-cubic Hermite interpolation (PCHIP on evenly spaced samples),
// so a monotone curve never overshoots between its samples.
#include "rgb_curves_pixels.hpp"

#include "kernel_args.hpp"
#include "pixel_formats.hpp"

#include <cmath>
#include <memory>
#include <new>

namespace {

int sign_of(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// The end tangent from the nearest secant d0 and the next one d1.
double end_tangent(double d0, double d1) {
    const double m = (3.0 * d0 - d1) / 2.0;
    if (sign_of(m) != sign_of(d0)) {
        return 0.0;
    }
    if (sign_of(d0) != sign_of(d1) && std::abs(m) > 3.0 * std::abs(d0)) {
        return 3.0 * d0;
    }
    return m;
}

uint16_t quantise(double value) {
    if (value <= 0.0) {
        return 0;
    }
    if (value >= 65535.0) {
        return 65535;
    }
    return static_cast<uint16_t>(std::floor(value + 0.5));
}

// Sample k sits at code 257 k.
void curve16(const double* samples, uint16_t* out) {
    double y[256];
    double d[255];
    double m[256];
    for (int k = 0; k < 256; ++k) y[k] = 65535.0 * samples[k];
    for (int k = 0; k < 255; ++k) d[k] = (y[k + 1] - y[k]) / 257.0;
    for (int k = 1; k < 255; ++k) {
        const bool agree = sign_of(d[k - 1]) == sign_of(d[k]) && d[k - 1] != 0.0 && d[k] != 0.0;
        m[k] = agree ? 2.0 / (1.0 / d[k - 1] + 1.0 / d[k]) : 0.0;
    }
    m[0] = end_tangent(d[0], d[1]);
    m[255] = end_tangent(d[254], d[253]);
    for (int x = 0; x < 65535; ++x) {
        const int s = x / 257;
        const double t = static_cast<double>(x % 257) / 257.0;
        const double t2 = t * t;
        const double t3 = t2 * t;
        const double value = y[s] * (2.0 * t3 - 3.0 * t2 + 1.0) + 257.0 * m[s] * (t3 - 2.0 * t2 + t) +
                             y[s + 1] * (3.0 * t2 - 2.0 * t3) + 257.0 * m[s + 1] * (t3 - t2);
        out[x] = quantise(value);
    }
    out[65535] = quantise(y[255]);
}

} // namespace

extern "C" {

int tavik_rgb_curves_validate(const tavik_rgb_curves* curves) {
    if (curves == nullptr) {
        return 1;
    }
    for (const double* curve : {curves->master, curves->red, curves->green, curves->blue}) {
        for (int k = 0; k < 256; ++k) {
            if (!std::isfinite(curve[k]) || curve[k] < 0.0 || curve[k] > 1.0) {
                return 1;
            }
        }
    }
    return 0;
}

int tavik_rgb_curves_is_identity(const tavik_rgb_curves* curves) {
    if (curves == nullptr) {
        return 0;
    }
    for (const double* curve : {curves->master, curves->red, curves->green, curves->blue}) {
        for (int k = 0; k < 256; ++k) {
            if (!(std::abs(curve[k] - k / 255.0) <= 1e-9)) {
                return 0;
            }
        }
    }
    return 1;
}

tavik_rgb_curves_table* tavik_rgb_curves_table_new(const tavik_rgb_curves* curves) {
    if (tavik_rgb_curves_validate(curves) != 0) {
        return nullptr;
    }
    std::unique_ptr<uint16_t[]> scratch(new (std::nothrow) uint16_t[4 * 65536]);
    auto* table = new (std::nothrow) tavik_rgb_curves_table;
    if (!scratch || table == nullptr) {
        delete table;
        return nullptr;
    }
    uint16_t* master = scratch.get();
    uint16_t* channels[3] = {master + 65536, master + 2 * 65536, master + 3 * 65536};
    curve16(curves->master, master);
    curve16(curves->red, channels[0]);
    curve16(curves->green, channels[1]);
    curve16(curves->blue, channels[2]);
    table->references.store(1);
    for (int v = 0; v < 65536; ++v) {
        for (int c = 0; c < 3; ++c) {
            table->entries[v * 4 + c] = master[channels[c][v]];
        }
        table->entries[v * 4 + 3] = static_cast<uint16_t>(v);
    }
    return table;
}

void tavik_rgb_curves_table_retain(tavik_rgb_curves_table* table) {
    if (table != nullptr) {
        table->references.fetch_add(1);
    }
}

void tavik_rgb_curves_table_release(tavik_rgb_curves_table* table) {
    if (table != nullptr && table->references.fetch_sub(1) == 1) {
        delete table;
    }
}

const uint16_t* tavik_rgb_curves_table_rgba16(const tavik_rgb_curves_table* table) {
    return table == nullptr ? nullptr : table->entries;
}

int tavik_rgb_curves_rgba64(uint16_t* pixels, int width, int height, int stride,
                            const tavik_rgb_curves_table* table) {
    if (table == nullptr || !tavik::module::rgba64_args_ok(pixels, width, height, stride)) {
        return 1;
    }
    const uint16_t* entries = table->entries;
    for (int y = 0; y < height; ++y) {
        uint16_t* p = tavik::module::row64(pixels, stride, y);
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = entries[p[0] * 4];
            p[1] = entries[p[1] * 4 + 1];
            p[2] = entries[p[2] * 4 + 2];
        }
    }
    return 0;
}

int tavik_rgb_curves_rgba(uint8_t* pixels, int width, int height, int stride, const tavik_rgb_curves_table* table) {
    if (table == nullptr || !tavik::module::rgba_args_ok(pixels, width, height, stride)) {
        return 1;
    }
    uint8_t columns[3][256];
    for (int v = 0; v < 256; ++v) {
        for (int c = 0; c < 3; ++c) {
            columns[c][v] = tavik::module::narrow16(table->entries[v * 257 * 4 + c]);
        }
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* p = pixels + static_cast<int64_t>(stride) * y;
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = columns[0][p[0]];
            p[1] = columns[1][p[1]];
            p[2] = columns[2][p[2]];
        }
    }
    return 0;
}

} // extern "C"
