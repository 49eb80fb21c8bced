// Runs a packed-RGBA kernel over a fetched working image in row bands on
// MLT's slice pool; each band calls the kernel on its own rows.
#pragma once

#include "pixel_formats.hpp"
#include "row_slices.hpp"

#include <cstdint>

namespace tavik::module {

// kernel8(rows, width, row_count, stride) and kernel16(rows, width,
// row_count, stride) return 0 or 1; strides are in bytes.
template <typename Kernel8, typename Kernel16>
int run_sliced_kernel(uint8_t* image, int format, int width, int height, Kernel8 kernel8, Kernel16 kernel16) {
    const bool deep = format == kFormatRgba64;
    const int stride = width * (deep ? 8 : 4);
    auto render = [&](int first, int count) {
        uint8_t* rows = image + static_cast<int64_t>(stride) * first;
        if (deep) {
            return kernel16(reinterpret_cast<uint16_t*>(rows), width, count, stride);
        }
        return kernel8(rows, width, count, stride);
    };
    return run_row_slices(height, render) == 0 ? 0 : 1;
}

// For kernels that read the whole image to write a band of it:
// kernel8(image, width, height, stride, first_row, row_count) and the same
// for kernel16, each band on MLT's slice pool.
template <typename Kernel8, typename Kernel16>
int run_banded_kernel(uint8_t* image, int format, int width, int height, Kernel8 kernel8, Kernel16 kernel16) {
    const bool deep = format == kFormatRgba64;
    const int stride = width * (deep ? 8 : 4);
    auto render = [&](int first, int count) {
        if (deep) {
            return kernel16(reinterpret_cast<uint16_t*>(image), width, height, stride, first, count);
        }
        return kernel8(image, width, height, stride, first, count);
    };
    return run_row_slices(height, render) == 0 ? 0 : 1;
}

} // namespace tavik::module
