// Basic-colour kernels. The 16-bit encode finds the exact code
// round(65535 x^(1/2.4)) from a piecewise-linear estimate and a short walk
// over a threshold table, so no power function runs per pixel.
#include "color_basic_pixels.hpp"
#include "color_basic_transform.hpp"

#include "display_transform_pixels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

namespace {

constexpr float kInvGamma = 0.41666666f;
constexpr int kEdgeEntries = 32514;

bool valid(const tavik_color_basic_parameters* b) {
    if (b == nullptr) {
        return false;
    }
    const double values[6] = {b->brightness, b->contrast, b->saturation, b->temperature, b->tint, b->exposure};
    for (double v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return std::abs(b->brightness) <= 1.0 && std::abs(b->temperature) <= 1.0 && std::abs(b->tint) <= 1.0 &&
           std::abs(b->exposure) <= 4.0 && b->contrast >= 0.0 && b->contrast <= 2.0 && b->saturation >= 0.0 &&
           b->saturation <= 2.0 && (b->linear_working == 0 || b->linear_working == 1);
}

int code_of(float x) { return static_cast<int>(std::lround(65535.0f * std::pow(x, kInvGamma))); }

const float* thresholds() {
    static const std::unique_ptr<float[]> table = [] {
        std::unique_ptr<float[]> t(new (std::nothrow) float[65536]);
        if (t) {
            t[0] = 0.0f;
            // Codes grow with x, so each threshold is found by bisection over
            // the bit patterns of non-negative floats (ordered like the values).
            uint32_t low = 0;
            for (int j = 1; j < 65536; ++j) {
                uint32_t high = std::bit_cast<uint32_t>(1.0f);
                while (low < high) {
                    const uint32_t mid = low + (high - low) / 2;
                    if (code_of(std::bit_cast<float>(mid)) >= j) {
                        high = mid;
                    } else {
                        low = mid + 1;
                    }
                }
                t[j] = std::bit_cast<float>(low);
            }
        }
        return t;
    }();
    return table.get();
}

const float* edges() {
    static const std::unique_ptr<float[]> table = [] {
        std::unique_ptr<float[]> t(new (std::nothrow) float[kEdgeEntries]);
        if (t) {
            for (int i = 0; i <= 32511; ++i) {
                const float x = std::bit_cast<float>(static_cast<uint32_t>(i) << 15);
                t[i] = 65535.0f * std::pow(x, kInvGamma);
            }
            t[32512] = 65535.0f;
            t[32513] = 65641.546875f;
        }
        return t;
    }();
    return table.get();
}

uint16_t encode16(float x, const float* edge, const float* threshold) {
    if (!(x > 0.0f)) {
        return 0;
    }
    x = std::min(x, 1.0f);
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint32_t i = bits >> 15;
    const float f = static_cast<float>(bits & 0x7fff) / 32768.0f;
    const float estimate = edge[i] + f * (edge[i + 1] - edge[i]);
    int k = estimate < 65535.0f ? static_cast<int>(estimate + 0.5f) : 65535;
    while (k > 0 && x < threshold[k]) {
        --k;
    }
    while (k < 65535 && x >= threshold[k + 1]) {
        ++k;
    }
    return static_cast<uint16_t>(k);
}

struct Tables {
    const float* decode = nullptr;
    const uint8_t* encode8 = nullptr;
    const float* edge = nullptr;
    const float* threshold = nullptr;
};

bool load_tables(Tables& t) {
    t.decode = tavik::module::display_decode_table();
    t.encode8 = tavik::module::bt1886_encode_u8_table();
    t.edge = edges();
    t.threshold = thresholds();
    return t.decode != nullptr && t.encode8 != nullptr && t.edge != nullptr && t.threshold != nullptr;
}

void correct(const tavik_color_basic_transform& m, float* c) {
    for (int k = 0; k < 3; ++k) {
        c[k] = (m.exposure_gain * c[k] + m.brightness - 0.5f) * m.contrast + 0.5f;
    }
    const float y = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    const float gains[3] = {m.gain_r, m.gain_g, m.gain_b};
    for (int k = 0; k < 3; ++k) {
        const float v = gains[k] * (y + (c[k] - y) * m.saturation);
        c[k] = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
    }
}

template <typename T>
int kernel(T* pixels, int width, int rows, int stride, const tavik_color_basic_parameters* block) {
    constexpr bool deep = sizeof(T) == 2;
    constexpr int max_width = deep ? 268435455 : 536870911;
    if (pixels == nullptr || width <= 0 || width > max_width || rows <= 0 ||
        static_cast<long long>(stride) < static_cast<long long>(width) * 4 * static_cast<long long>(sizeof(T)) ||
        (deep && stride % 2 != 0)) {
        return 1;
    }
    if (tavik_color_basic_prepare(block) != 0) {
        return 1;
    }
    if (tavik_color_basic_is_identity(block) != 0) {
        return 0;
    }
    const bool linear = block->linear_working == 1;
    Tables tables;
    if (!linear && !load_tables(tables)) {
        return 1;
    }
    constexpr float full = deep ? 65535.0f : 255.0f;
    const tavik_color_basic_transform m = tavik_color_basic_make_transform(block);
    auto* bytes = reinterpret_cast<uint8_t*>(pixels);
    for (int y = 0; y < rows; ++y) {
        T* row = reinterpret_cast<T*>(bytes + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            T* p = row + static_cast<ptrdiff_t>(x) * 4;
            float c[3];
            for (int k = 0; k < 3; ++k) {
                c[k] = linear ? static_cast<float>(p[k]) / full : tables.decode[deep ? p[k] : p[k] * 257];
            }
            correct(m, c);
            for (int k = 0; k < 3; ++k) {
                if (linear) {
                    p[k] = static_cast<T>(std::lround(c[k] * full));
                } else if constexpr (deep) {
                    p[k] = encode16(c[k], tables.edge, tables.threshold);
                } else {
                    p[k] = tables.encode8[std::lround(c[k] * 1048576.0f)];
                }
            }
        }
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_color_basic_is_identity(const tavik_color_basic_parameters* b) {
    return valid(b) && b->brightness == 0.0 && b->contrast == 1.0 && b->saturation == 1.0 && b->temperature == 0.0 &&
                   b->tint == 0.0 && b->exposure == 0.0
               ? 1
               : 0;
}

int tavik_color_basic_prepare(const tavik_color_basic_parameters* block) {
    if (!valid(block)) {
        return 1;
    }
    if (block->linear_working == 0 && tavik_color_basic_is_identity(block) == 0) {
        Tables tables;
        return load_tables(tables) ? 0 : 1;
    }
    return 0;
}

tavik_color_basic_transform tavik_color_basic_make_transform(const tavik_color_basic_parameters* b) {
    return tavik::module::color_basic::make_transform(b->brightness, b->contrast, b->saturation, b->temperature,
                                                      b->tint, b->exposure);
}

int tavik_color_basic_rgba(uint8_t* pixels, int width, int rows, int stride,
                           const tavik_color_basic_parameters* block) {
    return kernel(pixels, width, rows, stride, block);
}

int tavik_color_basic_rgba64(uint16_t* pixels, int width, int rows, int stride,
                             const tavik_color_basic_parameters* block) {
    return kernel(pixels, width, rows, stride, block);
}

const float* tavik_color_basic_decode_table() { return tavik::module::display_decode_table(); }

const float* tavik_color_basic_encode_thresholds() { return thresholds(); }

} // extern "C"
