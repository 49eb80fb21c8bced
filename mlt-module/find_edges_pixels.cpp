#include "find_edges_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

template <typename T>
const T* row_at(const T* base, int stride, int y) {
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(base) + static_cast<ptrdiff_t>(y) * stride);
}

template <typename T>
int edges_rows(const T* source, int source_stride, T* destination, int destination_stride, int width, int height,
               int first, int count, double blend, int64_t width_limit) {
    constexpr int64_t full = sizeof(T) == 1 ? 255 : 65535;
    constexpr int pixel_bytes = static_cast<int>(sizeof(T)) * 4;
    if (source == nullptr || destination == nullptr || static_cast<const void*>(source) == destination ||
        width < 1 || width > width_limit || height < 1 ||
        static_cast<int64_t>(source_stride) < static_cast<int64_t>(width) * pixel_bytes ||
        static_cast<int64_t>(destination_stride) < static_cast<int64_t>(width) * pixel_bytes ||
        (sizeof(T) == 2 && (source_stride % 2 != 0 || destination_stride % 2 != 0)) || first < 0 || count < 0 ||
        static_cast<int64_t>(first) + count > height || !(blend >= 0.0 && blend <= 1.0)) {
        return 1;
    }
    const auto q = static_cast<int64_t>(blend * 65536.0 + 0.5);
    for (int y = first; y < first + count; ++y) {
        const T* above = row_at(source, source_stride, std::max(y - 1, 0));
        const T* here = row_at(source, source_stride, y);
        const T* below = row_at(source, source_stride, std::min(y + 1, height - 1));
        T* out = const_cast<T*>(row_at(static_cast<const T*>(destination), destination_stride, y));
        if (q == 65536) {
            std::memcpy(out, here, static_cast<size_t>(width) * pixel_bytes);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const ptrdiff_t l = static_cast<ptrdiff_t>(std::max(x - 1, 0)) * 4;
            const ptrdiff_t c = static_cast<ptrdiff_t>(x) * 4;
            const ptrdiff_t r = static_cast<ptrdiff_t>(std::min(x + 1, width - 1)) * 4;
            for (int k = 0; k < 3; ++k) {
                const int64_t tl = above[l + k], t = above[c + k], tr = above[r + k];
                const int64_t ml = here[l + k], mr = here[r + k];
                const int64_t bl = below[l + k], b = below[c + k], br = below[r + k];
                const int64_t gx = (tr + 2 * mr + br) - (tl + 2 * ml + bl);
                const int64_t gy = (bl + 2 * b + br) - (tl + 2 * t + tr);
                const int64_t magnitude = std::llabs(gx) + std::llabs(gy);
                const int64_t edge = magnitude < full ? full - magnitude : 0;
                out[c + k] = static_cast<T>((edge * (65536 - q) + here[c + k] * q + 32768) >> 16);
            }
            out[c + 3] = here[c + 3];
        }
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_find_edges_rgba_rows(const uint8_t* source, int source_stride, uint8_t* destination,
                               int destination_stride, int width, int height, int first_row, int row_count,
                               double blend) {
    return edges_rows(source, source_stride, destination, destination_stride, width, height, first_row, row_count,
                      blend, (int64_t{1} << 29) - 1);
}

int tavik_find_edges_rgba64_rows(const uint16_t* source, int source_stride, uint16_t* destination,
                                 int destination_stride, int width, int height, int first_row, int row_count,
                                 double blend) {
    return edges_rows(source, source_stride, destination, destination_stride, width, height, first_row, row_count,
                      blend, (int64_t{1} << 28) - 1);
}

int tavik_find_edges_rgba(const uint8_t* source, int source_stride, uint8_t* destination, int destination_stride,
                          int width, int height, double blend) {
    return tavik_find_edges_rgba_rows(source, source_stride, destination, destination_stride, width, height, 0,
                                      height, blend);
}

int tavik_find_edges_rgba64(const uint16_t* source, int source_stride, uint16_t* destination,
                            int destination_stride, int width, int height, double blend) {
    return tavik_find_edges_rgba64_rows(source, source_stride, destination, destination_stride, width, height, 0,
                                        height, blend);
}

} // extern "C"
