#include "lut_pixels.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The count sits in front of the public record so the record itself stays a
// plain C structure.
struct LutBlock {
    std::atomic<int32_t> references{1};
    tavik_lut lut{};
};

LutBlock* block_of(tavik_lut* lut) {
    return reinterpret_cast<LutBlock*>(reinterpret_cast<char*>(lut) - offsetof(LutBlock, lut));
}

constexpr int kAtlasRow1d = 4096;

bool build_atlas(tavik_lut& lut) {
    const int n = lut.size;
    int columns = 1;
    if (lut.dimension == 3) {
        tavik_lut_atlas_layout(n, &columns, &lut.atlas_width, &lut.atlas_height);
    } else {
        lut.atlas_width = std::min(n, kAtlasRow1d);
        lut.atlas_height = (n + kAtlasRow1d - 1) / kAtlasRow1d;
    }
    const size_t texels = static_cast<size_t>(lut.atlas_width) * lut.atlas_height;
    lut.atlas = new (std::nothrow) float[texels * 4]();
    if (lut.atlas == nullptr) {
        return false;
    }
    auto put = [&](size_t entry, size_t x, size_t y) {
        float* texel = lut.atlas + (y * lut.atlas_width + x) * 4;
        std::memcpy(texel, lut.values + entry * 3, 3 * sizeof(float));
    };
    if (lut.dimension == 3) {
        for (int b = 0; b < n; ++b) {
            for (int g = 0; g < n; ++g) {
                for (int r = 0; r < n; ++r) {
                    put(r + static_cast<size_t>(n) * (g + static_cast<size_t>(n) * b), r + n * (g % columns),
                        b + n * (g / columns));
                }
            }
        }
    } else {
        for (int i = 0; i < n; ++i) {
            put(i, i % kAtlasRow1d, i / kAtlasRow1d);
        }
    }
    return true;
}

struct Axis {
    int low;
    int high;
    double fraction;
};

// The per-channel index mapping, worked out once per call.
struct Mapping {
    double scale[3];
    double shift[3];
    int last;
    Mapping(const tavik_lut& lut) : last(lut.size - 1) {
        for (int c = 0; c < 3; ++c) {
            scale[c] = last / (static_cast<double>(lut.domain_max[c]) - lut.domain_min[c]);
            shift[c] = lut.domain_min[c] * scale[c];
        }
    }
    Axis axis(uint16_t code, int channel) const {
        double p = (code / 65535.0) * scale[channel] - shift[channel];
        if (!(p > 0.0)) {
            p = 0.0;
        } else if (p >= last) {
            p = last;
        }
        const int i = static_cast<int>(p);
        return {i, i < last ? i + 1 : i, p - i};
    }
};

// Written with selects rather than branches; the same codes.
inline uint16_t output_code(double out) {
    double v = out * 65535.0 + 0.5;
    v = v > 0.0 ? v : 0.0;
    v = v < 65535.0 ? v : 65535.0;
    return static_cast<uint16_t>(v);
}

// Where a channel's code sits on the table: its lower lattice entry's
// offset (in entries), the step to the upper one, and the fraction between.
struct Corner {
    size_t offset;
    size_t step;
    double fraction;
};

// Tetrahedral interpolation of the table at one lattice cell; out gets the
// three 16-bit codes.
inline __attribute__((always_inline)) void tetrahedral(const Corner& r, const Corner& g, const Corner& b,
                                                       const tavik_lut& lut, uint16_t* out) {
    const size_t step[3] = {r.step, g.step, b.step};
    const size_t base = r.offset + g.offset + b.offset;
    // Axes in order of decreasing fraction: first, second, third.
    int first = 0;
    int second = 1;
    int third = 2;
    const double f[3] = {r.fraction, g.fraction, b.fraction};
    if (f[first] < f[second]) {
        std::swap(first, second);
    }
    if (f[second] < f[third]) {
        std::swap(second, third);
    }
    if (f[first] < f[second]) {
        std::swap(first, second);
    }
    const float* c000 = lut.values + base * 3;
    const float* c_first = lut.values + (base + step[first]) * 3;
    const float* c_second = lut.values + (base + step[first] + step[second]) * 3;
    const float* c111 = lut.values + (base + step[0] + step[1] + step[2]) * 3;
    const double a = f[first];
    const double bb = f[second];
    const double c = f[third];
    for (int k = 0; k < 3; ++k) {
        const double value = (1.0 - a) * c000[k] + (a - bb) * c_first[k] + (bb - c) * c_second[k] + c * c111[k];
        out[k] = output_code(value);
    }
}

// The corner of an axis whose entries lie `stride` entries apart.
Corner corner_of(const Axis& axis, size_t stride) {
    return {axis.low * stride, (axis.high - axis.low) * stride, axis.fraction};
}

void apply_3d(uint16_t* p, const tavik_lut& lut, const Mapping& mapping) {
    const size_t n = lut.size;
    tetrahedral(corner_of(mapping.axis(p[0], 0), 1), corner_of(mapping.axis(p[1], 1), n),
                corner_of(mapping.axis(p[2], 2), n * n), lut, p);
}

void apply_1d(uint16_t* p, const tavik_lut& lut, const Mapping& mapping) {
    uint16_t out[3];
    for (int k = 0; k < 3; ++k) {
        const Axis axis = mapping.axis(p[k], k);
        const double low = lut.values[axis.low * 3 + k];
        const double high = lut.values[axis.high * 3 + k];
        out[k] = output_code(low + axis.fraction * (high - low));
    }
    std::memcpy(p, out, sizeof out);
}

void apply_row(uint16_t* p, int width, const tavik_lut& lut) {
    const Mapping mapping(lut);
    if (lut.dimension == 3) {
        for (int x = 0; x < width; ++x, p += 4) {
            apply_3d(p, lut, mapping);
        }
    } else {
        for (int x = 0; x < width; ++x, p += 4) {
            apply_1d(p, lut, mapping);
        }
    }
}

// An 8-bit code is the 16-bit code * 257, and the 16-bit result is brought
// back to 8 bits rounded. With only 256 codes a channel, their corners are
// worked out once per call rather than three times a pixel, and the pixels
// are read and written in place; the results are the 16-bit kernel's.
uint8_t narrow_code(uint16_t code) { return static_cast<uint8_t>((code + 128) / 257); }

struct ByteCorners {
    Corner corner[3][256];
    explicit ByteCorners(const tavik_lut& lut) {
        const Mapping mapping(lut);
        const size_t n = lut.size;
        const size_t stride[3] = {1, n, n * n};
        for (int c = 0; c < 3; ++c) {
            for (int v = 0; v < 256; ++v) {
                corner[c][v] = corner_of(mapping.axis(static_cast<uint16_t>(v * 257), c), stride[c]);
            }
        }
    }
};

void apply_rows_3d_8(uint8_t* pixels, int width, int height, int stride, const tavik_lut& lut) {
    const ByteCorners corners(lut);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = pixels + static_cast<int64_t>(stride) * y;
        for (int x = 0; x < width; ++x, p += 4) {
            uint16_t out[3];
            tetrahedral(corners.corner[0][p[0]], corners.corner[1][p[1]], corners.corner[2][p[2]], lut, out);
            p[0] = narrow_code(out[0]);
            p[1] = narrow_code(out[1]);
            p[2] = narrow_code(out[2]);
        }
    }
}

// A 1D table maps each channel on its own: 256 results a channel.
void apply_rows_1d_8(uint8_t* pixels, int width, int height, int stride, const tavik_lut& lut) {
    const Mapping mapping(lut);
    uint8_t table[3][256];
    for (int v = 0; v < 256; ++v) {
        uint16_t p[4] = {static_cast<uint16_t>(v * 257), static_cast<uint16_t>(v * 257),
                         static_cast<uint16_t>(v * 257), 0};
        apply_1d(p, lut, mapping);
        for (int c = 0; c < 3; ++c) {
            table[c][v] = narrow_code(p[c]);
        }
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* p = pixels + static_cast<int64_t>(stride) * y;
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = table[0][p[0]];
            p[1] = table[1][p[1]];
            p[2] = table[2][p[2]];
        }
    }
}

} // namespace

extern "C" {

tavik_lut* tavik_lut_new(int dimension, int size, const float* domain_min, const float* domain_max,
                         const float* values) {
    if (values == nullptr || domain_min == nullptr || domain_max == nullptr || (dimension != 1 && dimension != 3) ||
        size < 2 || size > (dimension == 3 ? 256 : 65536)) {
        return nullptr;
    }
    for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(domain_min[c]) || !std::isfinite(domain_max[c]) || !(domain_min[c] < domain_max[c])) {
            return nullptr;
        }
    }
    const size_t entries = dimension == 3 ? static_cast<size_t>(size) * size * size : static_cast<size_t>(size);
    for (size_t i = 0; i < entries * 3; ++i) {
        if (!std::isfinite(values[i])) {
            return nullptr;
        }
    }
    auto* block = new (std::nothrow) LutBlock;
    if (block == nullptr) {
        return nullptr;
    }
    tavik_lut& lut = block->lut;
    lut.dimension = dimension;
    lut.size = size;
    std::memcpy(lut.domain_min, domain_min, sizeof lut.domain_min);
    std::memcpy(lut.domain_max, domain_max, sizeof lut.domain_max);
    lut.values = new (std::nothrow) float[entries * 3];
    if (lut.values == nullptr) {
        delete block;
        return nullptr;
    }
    std::memcpy(lut.values, values, entries * 3 * sizeof(float));
    if (!build_atlas(lut)) {
        delete[] lut.values;
        delete block;
        return nullptr;
    }
    return &lut;
}

void tavik_lut_retain(tavik_lut* lut) {
    if (lut != nullptr) {
        block_of(lut)->references.fetch_add(1, std::memory_order_relaxed);
    }
}

void tavik_lut_release(tavik_lut* lut) {
    if (lut == nullptr) {
        return;
    }
    LutBlock* block = block_of(lut);
    if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete[] lut->values;
        delete[] lut->atlas;
        delete block;
    }
}

void tavik_lut_atlas_layout(int size, int* columns, int* width, int* height) {
    int c = 1;
    while (c * c < size) {
        ++c;
    }
    if (columns != nullptr) {
        *columns = c;
    }
    if (width != nullptr) {
        *width = size * c;
    }
    if (height != nullptr) {
        *height = (size + c - 1) / c * size;
    }
}

const float* tavik_lut_atlas_rgba32f(const tavik_lut* lut, int* width, int* height) {
    if (lut == nullptr) {
        return nullptr;
    }
    if (width != nullptr) {
        *width = lut->atlas_width;
    }
    if (height != nullptr) {
        *height = lut->atlas_height;
    }
    return lut->atlas;
}

int tavik_lut_rgba64(uint16_t* pixels, int width, int height, int stride, const tavik_lut* lut) {
    if (pixels == nullptr || lut == nullptr || width < 1 || height < 1 ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 8) {
        return 1;
    }
    for (int y = 0; y < height; ++y) {
        apply_row(reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<int64_t>(stride) * y),
                  width, *lut);
    }
    return 0;
}

int tavik_lut_rgba(uint8_t* pixels, int width, int height, int stride, const tavik_lut* lut) {
    if (pixels == nullptr || lut == nullptr || width < 1 || height < 1 ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 4) {
        return 1;
    }
    if (lut->dimension == 3) {
        apply_rows_3d_8(pixels, width, height, stride, *lut);
    } else {
        apply_rows_1d_8(pixels, width, height, stride, *lut);
    }
    return 0;
}

} // extern "C"
