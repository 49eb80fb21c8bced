// Working-space conversion kernels and the tables they read. Tables are
// built once per process on first use and read-only afterwards, so no power
// or exponential function runs per pixel.
#include "working_space_pixels.hpp"

#include "pixel_formats.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

namespace {

constexpr int kEntries = 65536;
constexpr int kCurveSize = 4096;
// The float nearest 1/65535: 65537 * 2^-32, exact in single precision.
constexpr float kInv65535 = 65537.0f / 4294967296.0f;
constexpr float kInvGamma = 0.41666666f;
constexpr float kPqWhite = 0.50807786f; // PQ(100 nits)

constexpr float kMatrices[6][9] = {
    {1, 0, 0, 0, 1, 0, 0, 0, 1},
    {0.93954206f, 0.05018136f, 0.01027658f, 0.01777222f, 0.96579283f, 0.01643491f, -0.0016216f, -0.00436975f,
     1.00599134f},
    {1.04404318f, -0.04404321f, 0, 0, 1, 0, 0, 0.01179338f, 0.98820662f},
    {1.66049099f, -0.58764112f, -0.07284986f, -0.12455048f, 1.13289988f, -0.00834942f, -0.01815076f,
     -0.1005789f, 1.11872971f},
    {1.22494018f, -0.22494018f, 0, -0.04205696f, 1.04205692f, 0, -0.01963755f, -0.07863604f, 1.09827363f},
    {1.15751636f, -0.15496238f, -0.00255403f, -0.04150007f, 1.04556787f, -0.00406785f, -0.01805004f,
     -0.07857827f, 1.09662831f},
};

uint16_t code16(float v) {
    // Halves away from zero, clamped so a value a hair above 1 stays a code.
    const long rounded = std::lround(v);
    return static_cast<uint16_t>(std::clamp(rounded, 0L, 65535L));
}

float sdr_decode_value(int transfer, int i) {
    const float u = static_cast<float>(i) * kInv65535;
    switch (transfer) {
    case 0:
        return std::pow(u, 2.4f);
    case 1:
        return u > 0.04045f ? std::pow(std::fma(static_cast<float>(i), 1.4463529e-5f, 0.052132703f), 2.4f)
                            : static_cast<float>(i) * 1.1810389e-6f;
    case 3:
        return std::pow(u, 2.2f);
    default:
        return std::pow(u, 2.8f);
    }
}

const uint16_t* sdr_decode_tables() {
    static const std::unique_ptr<uint16_t[]> tables = [] {
        std::unique_ptr<uint16_t[]> t(new (std::nothrow) uint16_t[5 * kEntries]);
        if (t) {
            for (int transfer = 0; transfer < 5; ++transfer) {
                uint16_t* row = t.get() + static_cast<size_t>(transfer) * kEntries;
                for (int i = 0; i < kEntries; ++i) {
                    row[i] = transfer == 2 ? static_cast<uint16_t>(i)
                                           : code16(65535.0f * sdr_decode_value(transfer, i));
                }
            }
        }
        return t;
    }();
    return tables.get();
}

float pq_decode_nits(float value) {
    const float e = std::pow(value, 0.012683313f);
    return 10000.0f * std::pow(std::max(e - 0.8359375f, 0.0f) / std::max(18.8515625f - 18.6875f * e, 1e-7f),
                               6.277395f);
}

float pq_encode(float nits) {
    const float y = std::pow(std::clamp(nits / 10000.0f, 0.0f, 1.0f), 0.15930176f);
    return std::pow((0.8359375f + 18.8515625f * y) / (1.0f + 18.6875f * y), 78.84375f);
}

const float* hdr_tables() {
    static const std::unique_ptr<float[]> tables = [] {
        std::unique_ptr<float[]> t(new (std::nothrow) float[2 * kEntries]);
        if (t) {
            for (int i = 0; i < kEntries; ++i) {
                const float b = static_cast<float>(std::clamp(i / 65535.0, 0.0, 1.0));
                t[i] = pq_decode_nits(b);
                t[kEntries + i] = b <= 0.5f ? b * b / 3.0f
                                            : (std::exp((b - 0.5599107f) / 0.17883277f) + 0.28466892f) / 12.0f;
            }
        }
        return t;
    }();
    return tables.get();
}

float lerp_curve(const float* curve, float position) {
    const int i = static_cast<int>(position);
    const float next = curve[std::min(i + 1, kCurveSize - 1)];
    return curve[i] + (next - curve[i]) * (position - static_cast<float>(i));
}

void apply_matrix(const float* m, float* c) {
    float out[3];
    for (int row = 0; row < 3; ++row) {
        float x = m[row * 3] * c[0];
        x = std::fma(m[row * 3 + 1], c[1], x);
        out[row] = std::fma(m[row * 3 + 2], c[2], x);
    }
    c[0] = out[0];
    c[1] = out[1];
    c[2] = out[2];
}

bool arguments_valid(int width, int rows, int stride, int bytes_per_pixel) {
    return width >= 0 && rows >= 0 && static_cast<long long>(stride) >= static_cast<long long>(width) * bytes_per_pixel;
}

// Everything a kernel needs, resolved once per call.
struct Conversion {
    const uint16_t* decode = nullptr; // SDR
    const float* matrix = nullptr;    // null for Rec.709 sources
    const uint16_t* encode = nullptr; // null when writing linear codes
    const tavik_hdr_tone_curve* curve = nullptr;

    void run(uint16_t* rgb) const {
        if (curve == nullptr) {
            uint16_t codes[3] = {decode[rgb[0]], decode[rgb[1]], decode[rgb[2]]};
            if (matrix != nullptr) {
                float c[3] = {codes[0] * kInv65535, codes[1] * kInv65535, codes[2] * kInv65535};
                apply_matrix(matrix, c);
                for (int k = 0; k < 3; ++k) {
                    codes[k] = code16(std::clamp(c[k], 0.0f, 1.0f) * 65535.0f);
                }
            }
            for (int k = 0; k < 3; ++k) {
                rgb[k] = encode != nullptr ? encode[codes[k]] : codes[k];
            }
            return;
        }
        float c[3];
        tavik_decode_hdr_rgb(curve, rgb[0], rgb[1], rgb[2], c);
        if (matrix != nullptr) {
            apply_matrix(matrix, c);
        }
        const float y = std::max(0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2], 0.0f);
        const float t = tavik_tone_map_hdr_luminance(curve, y);
        const float scale = y > 1e-6f ? t / y : 0.0f;
        for (int k = 0; k < 3; ++k) {
            const uint16_t code = code16(std::clamp(scale * c[k], 0.0f, 1.0f) * 65535.0f);
            rgb[k] = encode != nullptr ? encode[code] : code;
        }
    }
};

int resolve(Conversion& conversion, int primaries, int transfer, int output_linear,
            const tavik_hdr_tone_curve* curve) {
    if (primaries < 0 || primaries > 5 || transfer < 0 || transfer > 6 || output_linear < 0 || output_linear > 1) {
        return 1;
    }
    if (tavik_input_transfer_is_hdr(transfer) != 0) {
        if (curve == nullptr || curve->transfer != transfer) {
            return 1;
        }
        conversion.curve = curve;
    } else {
        conversion.decode = tavik_working_space_decode_table(transfer);
        if (conversion.decode == nullptr) {
            return 1;
        }
    }
    conversion.matrix = primaries != 0 ? kMatrices[primaries] : nullptr;
    if (output_linear == 0) {
        conversion.encode = tavik_working_space_encode_table();
        if (conversion.encode == nullptr) {
            return 1;
        }
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_input_transfer_is_hdr(int transfer) { return transfer == 5 || transfer == 6 ? 1 : 0; }

const float* tavik_hdr_decode_table(int transfer) {
    if (tavik_input_transfer_is_hdr(transfer) == 0) {
        return nullptr;
    }
    const float* tables = hdr_tables();
    return tables == nullptr ? nullptr : tables + (transfer == 6 ? kEntries : 0);
}

int tavik_prepare_hdr_tone_curve(tavik_hdr_tone_curve* curve, int transfer, int tone_map, float peak_nits) {
    if (curve == nullptr || tavik_input_transfer_is_hdr(transfer) == 0 || tone_map < 0 || tone_map > 4 ||
        !std::isfinite(peak_nits) || peak_nits < 100.0f || peak_nits > 10000.0f || hdr_tables() == nullptr) {
        return 1;
    }
    const float peak = peak_nits;
    const float g = peak / 100.0f;
    curve->peak = peak;
    curve->transfer = transfer;
    const float gamma = 1.2f + 0.42f * std::log10(peak / 1000.0f);
    const float d = pq_encode(peak);
    const float e = 0.4f * d;
    const float f = std::clamp(0.6f * e + 0.08129246f, 0.050807785f, 0.40646228f);
    const float h = std::pow(f / e, 0.5f * std::clamp(1.5f * (g - 1.0f), 0.2f, 1.2f));
    const float t = (e * h - f) / (e * e);
    const float m = d - e;
    const float o = m * h - (kPqWhite - f);
    const float a3 = o / (2.0f * m * m * m);
    const float a2 = 3.0f * o / (2.0f * m * m);
    const float knee = 2.0f * (kPqWhite / d) - 1.0f;
    const auto hable = [](float x) {
        return (x * (0.15f * x + 0.05f) + 0.004f) / (x * (0.15f * x + 0.5f) + 0.06f) - 0.06666666f;
    };
    const float reinhard_scale = (g + 1.0f) / g;
    for (int i = 0; i < kCurveSize; ++i) {
        const float w = static_cast<float>(i) / 4095.0f;
        const float l = std::clamp(peak * w, 0.0f, peak);
        const float b = l / 100.0f;
        float c = 0.0f;
        switch (tone_map) {
        case 1: {
            float dv = pq_encode(l) / d;
            if (knee < 1.0f && dv >= knee) {
                const float x = std::clamp((dv - knee) / (1.0f - knee), 0.0f, 1.0f);
                const float x2 = x * x;
                const float x3 = x2 * x;
                dv = knee * (2 * x3 - 3 * x2 + 1) + (1 - knee) * (x3 - 2 * x2 + x) + (kPqWhite / d) * (3 * x2 - 2 * x3);
            }
            c = pq_decode_nits(std::clamp(std::clamp(d * dv, 0.0f, kPqWhite), 0.0f, 1.0f)) / 100.0f;
            break;
        }
        case 2: {
            const float x = pq_encode(l) - e;
            const float y = x > 0.0f ? f + x * (h + x * (a3 * x - a2)) : f + x * (h + x * t);
            c = pq_decode_nits(std::clamp(std::clamp(y, 0.0f, kPqWhite), 0.0f, 1.0f)) / 100.0f;
            break;
        }
        case 3:
            c = hable(b) / hable(g);
            break;
        case 4:
            c = reinhard_scale * b / (b + 1.0f);
            break;
        default:
            c = std::min(b, 1.0f);
            break;
        }
        curve->tone[i] = std::clamp(c, 0.0f, 1.0f);
        curve->hlg_gain[i] = i == 0 ? 0.0f : std::pow(w, gamma - 1.0f);
    }
    return 0;
}

float tavik_tone_map_hdr_luminance(const tavik_hdr_tone_curve* curve, float luminance_nits) {
    const float position = std::clamp(luminance_nits / curve->peak, 0.0f, 1.0f) * 4095.0f;
    return lerp_curve(curve->tone, position);
}

void tavik_decode_hdr_rgb(const tavik_hdr_tone_curve* curve, uint16_t r, uint16_t g, uint16_t b, float* out) {
    const float* table = tavik_hdr_decode_table(curve->transfer);
    out[0] = table[r];
    out[1] = table[g];
    out[2] = table[b];
    if (curve->transfer == 6) {
        const float scene = std::clamp(0.2627f * out[0] + 0.678f * out[1] + 0.0593f * out[2], 0.0f, 1.0f);
        const float gain = lerp_curve(curve->hlg_gain, scene * 4095.0f) * curve->peak;
        for (int k = 0; k < 3; ++k) {
            out[k] *= gain;
        }
    }
}

const uint16_t* tavik_working_space_decode_table(int transfer) {
    if (transfer < 0 || transfer > 4) {
        return nullptr;
    }
    const uint16_t* tables = sdr_decode_tables();
    return tables == nullptr ? nullptr : tables + static_cast<size_t>(transfer) * kEntries;
}

const uint16_t* tavik_working_space_encode_table() {
    static const std::unique_ptr<uint16_t[]> table = [] {
        std::unique_ptr<uint16_t[]> t(new (std::nothrow) uint16_t[kEntries]);
        if (t) {
            for (int i = 0; i < kEntries; ++i) {
                t[i] = code16(65535.0f * std::pow(static_cast<float>(i) * kInv65535, kInvGamma));
            }
        }
        return t;
    }();
    return table.get();
}

const float* tavik_working_space_matrix(int primaries) {
    return primaries >= 0 && primaries <= 5 ? kMatrices[primaries] : nullptr;
}

int tavik_working_space_validate(const tavik_working_space_parameters* block) {
    if (block == nullptr || block->source_primaries > 5 || block->source_transfer > 6 || block->output_linear > 1) {
        return 1;
    }
    if (tavik_input_transfer_is_hdr(static_cast<int>(block->source_transfer)) != 0 &&
        (block->tone_map > 4 || block->source_peak_nits < 100 || block->source_peak_nits > 10000)) {
        return 1;
    }
    return 0;
}

int tavik_working_space_rgba64(uint16_t* pixels, int width, int rows, int stride,
                               const tavik_working_space_parameters* block) {
    if (tavik_working_space_validate(block) != 0) {
        return 1;
    }
    const int transfer = static_cast<int>(block->source_transfer);
    tavik_hdr_tone_curve curve;
    const tavik_hdr_tone_curve* prepared = nullptr;
    if (tavik_input_transfer_is_hdr(transfer) != 0) {
        if (tavik_prepare_hdr_tone_curve(&curve, transfer, static_cast<int>(block->tone_map),
                                         static_cast<float>(block->source_peak_nits)) != 0) {
            return 1;
        }
        prepared = &curve;
    }
    return tavik_transform_input_rgba64_prepared(pixels, width, rows, stride,
                                                 static_cast<int>(block->source_primaries), transfer,
                                                 static_cast<int>(block->output_linear), prepared);
}

int tavik_transform_input_rgba_prepared(uint8_t* pixels, int width, int rows, int stride, int primaries,
                                        int transfer, int output_linear, const tavik_hdr_tone_curve* curve) {
    Conversion conversion;
    if ((pixels == nullptr && width > 0 && rows > 0) || !arguments_valid(width, rows, stride, 4) ||
        resolve(conversion, primaries, transfer, output_linear, curve) != 0) {
        return 1;
    }
    for (int y = 0; y < rows; ++y) {
        uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            uint8_t* p = row + static_cast<ptrdiff_t>(x) * 4;
            uint16_t rgb[3] = {tavik::module::widen8(p[0]), tavik::module::widen8(p[1]), tavik::module::widen8(p[2])};
            conversion.run(rgb);
            for (int k = 0; k < 3; ++k) {
                p[k] = tavik::module::narrow16(rgb[k]);
            }
        }
    }
    return 0;
}

int tavik_transform_input_rgba64_prepared(uint16_t* pixels, int width, int rows, int stride, int primaries,
                                          int transfer, int output_linear, const tavik_hdr_tone_curve* curve) {
    Conversion conversion;
    if ((pixels == nullptr && width > 0 && rows > 0) || !arguments_valid(width, rows, stride, 8) ||
        resolve(conversion, primaries, transfer, output_linear, curve) != 0) {
        return 1;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(pixels);
    for (int y = 0; y < rows; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(bytes + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            conversion.run(row + static_cast<ptrdiff_t>(x) * 4);
        }
    }
    return 0;
}

int tavik_transform_input_rgba_ex(uint8_t* pixels, int width, int rows, int stride, int primaries, int transfer,
                                  int tone_map, float peak_nits, int output_linear) {
    tavik_hdr_tone_curve curve;
    if (tavik_input_transfer_is_hdr(transfer) != 0 &&
        tavik_prepare_hdr_tone_curve(&curve, transfer, tone_map, peak_nits) != 0) {
        return 1;
    }
    return tavik_transform_input_rgba_prepared(pixels, width, rows, stride, primaries, transfer, output_linear,
                                               tavik_input_transfer_is_hdr(transfer) != 0 ? &curve : nullptr);
}

int tavik_transform_input_rgba64_ex(uint16_t* pixels, int width, int rows, int stride, int primaries,
                                    int transfer, int tone_map, float peak_nits, int output_linear) {
    tavik_hdr_tone_curve curve;
    if (tavik_input_transfer_is_hdr(transfer) != 0 &&
        tavik_prepare_hdr_tone_curve(&curve, transfer, tone_map, peak_nits) != 0) {
        return 1;
    }
    return tavik_transform_input_rgba64_prepared(pixels, width, rows, stride, primaries, transfer, output_linear,
                                                 tavik_input_transfer_is_hdr(transfer) != 0 ? &curve : nullptr);
}

int tavik_transform_input_rgba(uint8_t* pixels, int width, int rows, int stride, int primaries, int transfer,
                               int output_linear) {
    return tavik_transform_input_rgba_ex(pixels, width, rows, stride, primaries, transfer, 0, 100.0f,
                                         output_linear);
}

int tavik_transform_input_rgba64(uint16_t* pixels, int width, int rows, int stride, int primaries, int transfer,
                                 int output_linear) {
    return tavik_transform_input_rgba64_ex(pixels, width, rows, stride, primaries, transfer, 0, 100.0f,
                                           output_linear);
}

int tavik_linearize_rec709_rgba(uint8_t* pixels, int width, int rows, int stride) {
    return tavik_transform_input_rgba_prepared(pixels, width, rows, stride, 0, 0, 1, nullptr);
}

int tavik_linearize_rec709_rgba64(uint16_t* pixels, int width, int rows, int stride) {
    return tavik_transform_input_rgba64_prepared(pixels, width, rows, stride, 0, 0, 1, nullptr);
}

} // extern "C"
