#include "block_dissolve_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace tavik::module {

bool block_dissolve_round_size(double value, int32_t* rounded) {
    if (!std::isfinite(value) || value < 1.0 || value > 32768.0) {
        return false;
    }
    const double r = std::floor(value + 0.5);
    if (r < 1.0 || r > 32768.0) {
        return false;
    }
    *rounded = static_cast<int32_t>(r);
    return true;
}

} // namespace tavik::module

namespace {

template <typename T>
int dissolve(T* pixels, int width, int height, int stride, int row_offset, const tavik_block_dissolve_parameters* p,
             int64_t width_limit) {
    constexpr int pixel_bytes = static_cast<int>(sizeof(T)) * 4;
    if (pixels == nullptr || p == nullptr || width < 1 || height < 1 || width > width_limit || row_offset < 0 ||
        static_cast<int64_t>(row_offset) + height > std::numeric_limits<int32_t>::max() ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * pixel_bytes ||
        (sizeof(T) == 2 && stride % 2 != 0) || tavik_block_dissolve_validate(p) != 0) {
        return 1;
    }
    const uint64_t threshold = tavik_block_dissolve_threshold(p->completion);
    for (int y = 0; y < height; ++y) {
        T* row = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * stride);
        const auto row_block = static_cast<uint32_t>((row_offset + y) / p->block_height);
        for (int first = 0; first < width; first += p->block_width) {
            const auto column_block = static_cast<uint32_t>(first / p->block_width);
            if (tavik_block_dissolve_hash(column_block, row_block) >= threshold) {
                continue;
            }
            const int end = static_cast<int>(std::min<int64_t>(int64_t{first} + p->block_width, width));
            for (int x = first; x < end; ++x) {
                row[static_cast<ptrdiff_t>(x) * 4 + 3] = 0;
            }
        }
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_block_dissolve_validate(const tavik_block_dissolve_parameters* p) {
    if (p == nullptr || p->block_width < 1 || p->block_width > 32768 || p->block_height < 1 ||
        p->block_height > 32768 || !std::isfinite(p->completion) || p->completion < 0.0 || p->completion > 100.0) {
        return 1;
    }
    return 0;
}

uint64_t tavik_block_dissolve_threshold(double completion) {
    constexpr uint64_t kFull = uint64_t{1} << 32;
    if (!(completion > 0.0)) {
        return 0;
    }
    if (completion >= 100.0) {
        return kFull;
    }
    return static_cast<uint64_t>(std::floor(completion * 4294967296.0 / 100.0 + 0.5));
}

uint32_t tavik_block_dissolve_hash(uint32_t column_block, uint32_t row_block) {
    uint32_t h = (column_block * 2654435769u) ^ (row_block * 2246822507u) ^ 3266489909u;
    h ^= h >> 16;
    h *= 2146121005u;
    h ^= h >> 15;
    h *= 2221713035u;
    h ^= h >> 16;
    return h;
}

int tavik_block_dissolve_rgba(uint8_t* pixels, int width, int height, int stride, int row_offset,
                              const tavik_block_dissolve_parameters* parameters) {
    return dissolve(pixels, width, height, stride, row_offset, parameters, (int64_t{1} << 29) - 1);
}

int tavik_block_dissolve_rgba64(uint16_t* pixels, int width, int height, int stride, int row_offset,
                                const tavik_block_dissolve_parameters* parameters) {
    return dissolve(pixels, width, height, stride, row_offset, parameters, (int64_t{1} << 28) - 1);
}

} // extern "C"
