// Colour-wheel kernels. The 8-bit path reads a per-setting table of every
// (byte, lightness) pair; the direct 8-bit kernel computes the same entries
// per pixel, so both give identical bytes.
#include "color_wheels_pixels.hpp"

#include "kernel_args.hpp"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr float kInv255 = 0.003921569f;    // the float nearest 1/255
constexpr float kInv65535 = 1.5259022e-05f; // the float nearest 1/65535
constexpr float kFourOver255 = 0.015686275f;
constexpr float kInvGamma = 0.41666666f;
constexpr float kGamma = 2.4f;

struct Shifts {
    float shadow[3];
    float midtone[3];
    float highlight[3];
};

struct Weights {
    float shadow;
    float midtone;
    float highlight;
};

bool valid(const tavik_color_wheels_parameters* b) {
    if (b == nullptr) {
        return false;
    }
    const double hues[3] = {b->shadow_hue, b->midtone_hue, b->highlight_hue};
    const double saturations[3] = {b->shadow_saturation, b->midtone_saturation, b->highlight_saturation};
    const double brightnesses[3] = {b->shadow_brightness, b->midtone_brightness, b->highlight_brightness};
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(hues[i]) || !std::isfinite(saturations[i]) || !std::isfinite(brightnesses[i]) ||
            hues[i] < 0.0 || hues[i] > 360.0 || saturations[i] < 0.0 || saturations[i] > 1.0 ||
            brightnesses[i] < -1.0 || brightnesses[i] > 1.0) {
            return false;
        }
    }
    return true;
}

// Rounded to thousandths, so a setting and its GPU parameters agree exactly.
void wheel_shifts(double hue, double saturation, double brightness, float* out) {
    constexpr double kDegree = 0.017453292519943295;
    const double angles[3] = {hue * kDegree, std::fma(hue, kDegree, -2.0943951023931957),
                              std::fma(hue, kDegree, -4.188790204786391)};
    for (int k = 0; k < 3; ++k) {
        const double push = std::clamp(std::cos(angles[k]) * saturation + brightness, -1.0, 1.0);
        out[k] = static_cast<float>(std::round(push * 1000.0) * 0.001);
    }
}

Shifts shifts_of(const tavik_color_wheels_parameters* b) {
    Shifts s{};
    wheel_shifts(b->shadow_hue, b->shadow_saturation, b->shadow_brightness, s.shadow);
    wheel_shifts(b->midtone_hue, b->midtone_saturation, b->midtone_brightness, s.midtone);
    wheel_shifts(b->highlight_hue, b->highlight_saturation, b->highlight_brightness, s.highlight);
    return s;
}

// `four_l` is four times the pixel's lightness.
Weights weights_of(float four_l) {
    return {std::clamp(1.832f - four_l, 0.0f, 1.0f),
            std::clamp(3.168f - four_l, 0.0f, 1.0f) * std::clamp(four_l - 0.832f, 0.0f, 1.0f),
            std::clamp(four_l - 2.168f, 0.0f, 1.0f)};
}

float pushed(float x, const Weights& w, const Shifts& s, int c) {
    const float sum = w.shadow * s.shadow[c] + w.midtone * s.midtone[c] + w.highlight * s.highlight[c];
    return std::clamp(x + 0.7f * sum, 0.0f, 1.0f);
}

struct Tables {
    uint8_t display_from_linear[256];
    uint8_t linear_from_display[256];
};

const Tables& tables() {
    static const Tables t = [] {
        Tables out{};
        for (int i = 0; i < 256; ++i) {
            const double b = i * 0.00392156862745098;
            out.display_from_linear[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(b, 1.0 / 2.4)));
            out.linear_from_display[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(b, 2.4)));
        }
        return out;
    }();
    return t;
}

// One channel of the 8-bit path: `display` is the (mapped) byte, `v` the
// lightness index of the pixel.
uint8_t channel8(int display, int v, const Shifts& s, int c, bool linear, const Tables& t) {
    const float value = pushed(static_cast<float>(display) * kInv255, weights_of(static_cast<float>(v) * kFourOver255),
                               s, c);
    const int code = std::clamp(static_cast<int>(value * 255.0f), 0, 255);
    return linear ? t.linear_from_display[code] : static_cast<uint8_t>(code);
}

int lightness_index(int r, int g, int b) { return (std::max({r, g, b}) + std::min({r, g, b})) >> 1; }

} // namespace

extern "C" {

int tavik_color_wheels_is_identity(const tavik_color_wheels_parameters* block) {
    return valid(block) && block->shadow_saturation == 0.0 && block->shadow_brightness == 0.0 &&
           block->midtone_saturation == 0.0 && block->midtone_brightness == 0.0 &&
           block->highlight_saturation == 0.0 && block->highlight_brightness == 0.0;
}

int tavik_color_wheels_prepare(const tavik_color_wheels_parameters* block) {
    if (!valid(block)) {
        return 1;
    }
    tables();
    return 0;
}

int tavik_color_wheels_shifts(const tavik_color_wheels_parameters* block, float* shifts) {
    if (!valid(block) || shifts == nullptr) {
        return 1;
    }
    const Shifts s = shifts_of(block);
    std::copy(s.shadow, s.shadow + 3, shifts);
    std::copy(s.midtone, s.midtone + 3, shifts + 3);
    std::copy(s.highlight, s.highlight + 3, shifts + 6);
    return 0;
}

tavik_color_wheels_lut* tavik_color_wheels_lut_new(const tavik_color_wheels_parameters* block) {
    if (!valid(block) || tavik_color_wheels_is_identity(block)) {
        return nullptr;
    }
    auto* table = new (std::nothrow) tavik_color_wheels_lut;
    if (table == nullptr) {
        return nullptr;
    }
    table->block = *block;
    const Shifts s = shifts_of(block);
    const Tables& t = tables();
    const bool linear = block->linear_working != 0;
    uint8_t* channels[3] = {table->red, table->green, table->blue};
    for (int j = 0; j < 256; ++j) {
        const int display = linear ? t.display_from_linear[j] : j;
        for (int v = 0; v < 256; ++v) {
            for (int c = 0; c < 3; ++c) {
                channels[c][j * 256 + v] = channel8(display, v, s, c, linear, t);
            }
        }
    }
    return table;
}

void tavik_color_wheels_lut_free(tavik_color_wheels_lut* table) { delete table; }

int tavik_color_wheels_lut_matches(const tavik_color_wheels_lut* table, const tavik_color_wheels_parameters* block) {
    if (table == nullptr || block == nullptr) {
        return 0;
    }
    const tavik_color_wheels_parameters& a = table->block;
    const tavik_color_wheels_parameters& b = *block;
    return a.shadow_hue == b.shadow_hue && a.shadow_saturation == b.shadow_saturation &&
           a.shadow_brightness == b.shadow_brightness && a.midtone_hue == b.midtone_hue &&
           a.midtone_saturation == b.midtone_saturation && a.midtone_brightness == b.midtone_brightness &&
           a.highlight_hue == b.highlight_hue && a.highlight_saturation == b.highlight_saturation &&
           a.highlight_brightness == b.highlight_brightness && a.linear_working == b.linear_working;
}

int tavik_color_wheels_rgba_lut(uint8_t* pixels, int width, int rows, int stride,
                                const tavik_color_wheels_lut* table) {
    if (table == nullptr || !tavik::module::rgba_args_ok(pixels, width, rows, stride)) {
        return 1;
    }
    const bool linear = table->block.linear_working != 0;
    const uint8_t* map = tables().display_from_linear;
    for (int y = 0; y < rows; ++y) {
        uint8_t* p = pixels + static_cast<int64_t>(stride) * y;
        for (int x = 0; x < width; ++x, p += 4) {
            const int v = linear ? lightness_index(map[p[0]], map[p[1]], map[p[2]]) : lightness_index(p[0], p[1], p[2]);
            p[0] = table->red[p[0] * 256 + v];
            p[1] = table->green[p[1] * 256 + v];
            p[2] = table->blue[p[2] * 256 + v];
        }
    }
    return 0;
}

int tavik_color_wheels_rgba(uint8_t* pixels, int width, int rows, int stride,
                            const tavik_color_wheels_parameters* block) {
    if (!tavik::module::rgba_args_ok(pixels, width, rows, stride) || tavik_color_wheels_prepare(block) != 0) {
        return 1;
    }
    if (tavik_color_wheels_is_identity(block)) {
        return 0;
    }
    const Shifts s = shifts_of(block);
    const Tables& t = tables();
    const bool linear = block->linear_working != 0;
    for (int y = 0; y < rows; ++y) {
        uint8_t* p = pixels + static_cast<int64_t>(stride) * y;
        for (int x = 0; x < width; ++x, p += 4) {
            int d[3];
            for (int c = 0; c < 3; ++c) {
                d[c] = linear ? t.display_from_linear[p[c]] : p[c];
            }
            const int v = lightness_index(d[0], d[1], d[2]);
            for (int c = 0; c < 3; ++c) {
                p[c] = channel8(d[c], v, s, c, linear, t);
            }
        }
    }
    return 0;
}

int tavik_color_wheels_rgba64(uint16_t* pixels, int width, int rows, int stride,
                              const tavik_color_wheels_parameters* block) {
    if (!tavik::module::rgba64_args_ok(pixels, width, rows, stride) || tavik_color_wheels_prepare(block) != 0) {
        return 1;
    }
    if (tavik_color_wheels_is_identity(block)) {
        return 0;
    }
    const Shifts s = shifts_of(block);
    const bool linear = block->linear_working != 0;
    for (int y = 0; y < rows; ++y) {
        uint16_t* p = tavik::module::row64(pixels, stride, y);
        for (int x = 0; x < width; ++x, p += 4) {
            float v[3];
            for (int c = 0; c < 3; ++c) {
                v[c] = static_cast<float>(p[c]) * kInv65535;
                if (linear) {
                    v[c] = std::pow(v[c], kInvGamma);
                }
            }
            const float sum = std::max({v[0], v[1], v[2]}) + std::min({v[0], v[1], v[2]});
            const Weights w = weights_of(2.0f * sum);
            for (int c = 0; c < 3; ++c) {
                float out = pushed(v[c], w, s, c);
                if (linear) {
                    out = std::pow(out, kGamma);
                }
                p[c] = static_cast<uint16_t>(std::lround(out * 65535.0f));
            }
        }
    }
    return 0;
}

} // extern "C"
