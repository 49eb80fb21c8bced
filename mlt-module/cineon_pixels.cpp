#include "cineon_pixels.hpp"

#include "kernel_args.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace {

bool in(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

// Shared by log-to-linear and log-to-log once the code is normalised.
double finish_from_log(const tavik_cineon_parameters& p, double c) {
    if (c > 0.0) {
        c = std::pow(c, 1.0 / p.gamma);
    }
    const double rolloff = p.highlight_rolloff;
    if (c > 0.0 && rolloff > 0.0) {
        const double knee = 1.0 - 0.9 * rolloff / 100.0;
        if (c > knee) {
            c = knee + (c - knee) / ((c - knee) / (1.0 - knee) + 1.0);
        }
    }
    return std::clamp(p.internal_black_point + c * (p.internal_white_point - p.internal_black_point), 0.0, 1.0);
}

template <typename Code>
int build_table(Code* table, int size, const tavik_cineon_parameters* parameters) {
    if (table == nullptr || tavik_cineon_validate(parameters) != 0) {
        return 1;
    }
    const double scale = size - 1;
    for (int i = 0; i < size; ++i) {
        table[i] = static_cast<Code>(std::trunc(tavik_cineon_transform(parameters, i / scale) * scale + 0.5));
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_cineon_validate(const tavik_cineon_parameters* p) {
    if (p == nullptr || p->conversion_type > 2) {
        return 1;
    }
    const bool ok = in(p->ten_bit_black_point, 0.0, 1022.0) && in(p->ten_bit_white_point, 1.0, 1023.0) &&
                    p->ten_bit_white_point > p->ten_bit_black_point && in(p->internal_black_point, 0.0, 1.0) &&
                    p->internal_black_point < 1.0 && in(p->internal_white_point, 0.0, 1.0) &&
                    p->internal_white_point > 0.0 && p->internal_white_point > p->internal_black_point &&
                    in(p->gamma, 0.01, 100.0) && in(p->highlight_rolloff, 0.0, 100.0);
    return ok ? 0 : 1;
}

double tavik_cineon_transform(const tavik_cineon_parameters* p, double x) {
    if (!std::isfinite(x) || tavik_cineon_validate(p) != 0) {
        return 0.0;
    }
    x = std::clamp(x, 0.0, 1.0);
    const double code = 1023.0 * x;
    const double black = p->ten_bit_black_point;
    const double white = p->ten_bit_white_point;
    const double floor_gain = std::pow(10.0, (black - white) * 0.002 / 0.6);
    switch (p->conversion_type) {
    case 0:
        return finish_from_log(*p, (std::pow(10.0, (code - white) * 0.002 / 0.6) - floor_gain) / (1.0 - floor_gain));
    case 2:
        return finish_from_log(*p, (code - black) / (white - black));
    default: {
        double f = (x - p->internal_black_point) / (p->internal_white_point - p->internal_black_point);
        const double rolloff = p->highlight_rolloff;
        const double knee = 1.0 - 0.9 * rolloff / 100.0;
        if (rolloff > 0.0 && f > 0.0 && f > knee) {
            const double g = 1.0 - (f - knee) / (1.0 - knee);
            f = g <= 0.0 ? std::pow(1023.0, p->gamma) : std::pow(knee + (f - knee) / g, p->gamma);
        } else if (f > 0.0) {
            f = std::pow(f, p->gamma);
        }
        const double h = floor_gain + f * (1.0 - floor_gain);
        return h > 0.0 ? std::clamp((white + 300.0 * std::log10(h)) / 1023.0, 0.0, 1.0) : 0.0;
    }
    }
}

int tavik_cineon_build_lut8(uint8_t* table256, const tavik_cineon_parameters* parameters) {
    return build_table(table256, 256, parameters);
}

int tavik_cineon_build_lut16(uint16_t* table65536, const tavik_cineon_parameters* parameters) {
    return build_table(table65536, 65536, parameters);
}

int tavik_cineon_apply_rgba_lut8(uint8_t* pixels, int width, int height, int stride, const uint8_t* table256) {
    return tavik::module::apply_rgb_table8(pixels, width, height, stride, table256);
}

int tavik_cineon_apply_rgba_lut16(uint16_t* pixels, int width, int height, int stride,
                                  const uint16_t* table65536) {
    return tavik::module::apply_rgb_table16(pixels, width, height, stride, table65536);
}

int tavik_cineon_rgba(uint8_t* pixels, int width, int height, int stride,
                      const tavik_cineon_parameters* parameters) {
    uint8_t table[256];
    if (tavik_cineon_build_lut8(table, parameters) != 0) {
        return 1;
    }
    return tavik_cineon_apply_rgba_lut8(pixels, width, height, stride, table);
}

int tavik_cineon_rgba64(uint16_t* pixels, int width, int height, int stride,
                        const tavik_cineon_parameters* parameters) {
    std::unique_ptr<uint16_t[]> table(new (std::nothrow) uint16_t[65536]);
    if (!table || tavik_cineon_build_lut16(table.get(), parameters) != 0) {
        return 1;
    }
    return tavik_cineon_apply_rgba_lut16(pixels, width, height, stride, table.get());
}

} // extern "C"
