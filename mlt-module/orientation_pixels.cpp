// Orientation kernels: one mapping from output to source pixel, shared by
// every pixel size.
#include "orientation_pixels.hpp"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

bool rotation_valid(int rotation) { return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270; }

int orient(const uint8_t* src, int width, int height, int src_stride, uint8_t* dst, int dst_stride, int rotation,
           int flip, int pixel_bytes) {
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 || !rotation_valid(rotation) ||
        width > INT_MAX / pixel_bytes || height > INT_MAX / pixel_bytes || src_stride < width * pixel_bytes) {
        return 1;
    }
    const bool turned = rotation == 90 || rotation == 270;
    const int out_w = turned ? height : width;
    const int out_h = turned ? width : height;
    if (dst_stride < out_w * pixel_bytes) {
        return 1;
    }
    for (int y = 0; y < out_h; ++y) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
        for (int x = 0; x < out_w; ++x) {
            const int xf = flip != 0 ? out_w - 1 - x : x;
            int column = xf;
            int row = y;
            switch (rotation) {
            case 90:
                column = y;
                row = height - 1 - xf;
                break;
            case 180:
                column = width - 1 - xf;
                row = height - 1 - y;
                break;
            case 270:
                column = width - 1 - y;
                row = xf;
                break;
            default:
                break;
            }
            std::memcpy(out + static_cast<ptrdiff_t>(x) * pixel_bytes,
                        src + static_cast<ptrdiff_t>(row) * src_stride + static_cast<ptrdiff_t>(column) * pixel_bytes,
                        static_cast<size_t>(pixel_bytes));
        }
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_orientation_rgba(const uint8_t* src, int width, int height, int src_stride, uint8_t* dst, int dst_stride,
                           int rotation, int flip) {
    return orient(src, width, height, src_stride, dst, dst_stride, rotation, flip, 4);
}

int tavik_orientation_rgba64(const uint16_t* src, int width, int height, int src_stride, uint16_t* dst,
                             int dst_stride, int rotation, int flip) {
    return orient(reinterpret_cast<const uint8_t*>(src), width, height, src_stride, reinterpret_cast<uint8_t*>(dst),
                  dst_stride, rotation, flip, 8);
}

int tavik_orientation_gray8(const uint8_t* src, int width, int height, int src_stride, uint8_t* dst, int dst_stride,
                            int rotation, int flip) {
    return orient(src, width, height, src_stride, dst, dst_stride, rotation, flip, 1);
}

double tavik_orientation_sample_aspect(int rotation, double sar) {
    if (!std::isfinite(sar) || sar <= 0.0) {
        return 1.0;
    }
    if (rotation == 0 || rotation == 180) {
        return sar;
    }
    if (rotation == 90 || rotation == 270) {
        return 1.0 / sar;
    }
    return 1.0;
}

} // extern "C"
