#include "warp_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tavik::module {

namespace {

PremultipliedTap read_tap(const SourcePicture& picture, int x, int y) {
    const size_t index = (static_cast<size_t>(y) * picture.width + x) * 4;
    PremultipliedTap tap;
    if (picture.is_16bit != 0) {
        const auto* pixel = reinterpret_cast<const uint16_t*>(picture.pixels.data()) + index;
        tap = {double(pixel[0]), double(pixel[1]), double(pixel[2]), double(pixel[3])};
    } else {
        const uint8_t* pixel = picture.pixels.data() + index;
        tap = {pixel[0] * 257.0, pixel[1] * 257.0, pixel[2] * 257.0, pixel[3] * 257.0};
    }
    if (!picture.opaque) {
        const double scale = tap.a / 65535.0;
        tap.r *= scale;
        tap.g *= scale;
        tap.b *= scale;
    }
    return tap;
}

PremultipliedTap lerp(const PremultipliedTap& from, const PremultipliedTap& to, double t) {
    return {from.r + t * (to.r - from.r), from.g + t * (to.g - from.g), from.b + t * (to.b - from.b),
            from.a + t * (to.a - from.a)};
}

double channel_code(double value) {
    if (value <= 0.0) {
        return 0.0;
    }
    if (value >= 65535.0) {
        return 65535.0;
    }
    return std::floor(value + 0.5);
}

} // namespace

bool SourcePicture::copy_from(const void* image, int w, int h, int stride, int deep) {
    width = w;
    height = h;
    is_16bit = deep;
    const size_t row_bytes = static_cast<size_t>(w) * bytes_per_pixel();
    try {
        pixels.resize(row_bytes * static_cast<size_t>(h));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(image);
    for (int y = 0; y < h; ++y) {
        std::memcpy(pixels.data() + row_bytes * y, bytes + static_cast<size_t>(stride) * y, row_bytes);
    }
    opaque = true;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (deep != 0) {
        const auto* values = reinterpret_cast<const uint16_t*>(pixels.data());
        for (size_t i = 0; i < count && opaque; ++i) {
            opaque = values[i * 4 + 3] == 65535;
        }
    } else {
        for (size_t i = 0; i < count && opaque; ++i) {
            opaque = pixels[i * 4 + 3] == 255;
        }
    }
    return true;
}

PremultipliedTap SourcePicture::sample(double s, double t) const {
    const double px = std::min(width - 1.0, std::max(std::clamp(s, 0.0, 1.0) * width - 0.5, 0.0));
    const double py = std::min(height - 1.0, std::max(std::clamp(t, 0.0, 1.0) * height - 0.5, 0.0));
    const int x0 = static_cast<int>(std::floor(px));
    const int y0 = static_cast<int>(std::floor(py));
    const int x1 = x0 + 1 == width ? x0 : x0 + 1;
    const int y1 = y0 + 1 == height ? y0 : y0 + 1;
    const double fx = px - x0;
    const double fy = py - y0;
    const PremultipliedTap top = lerp(read_tap(*this, x0, y0), read_tap(*this, x1, y0), fx);
    const PremultipliedTap bottom = lerp(read_tap(*this, x0, y1), read_tap(*this, x1, y1), fx);
    return lerp(top, bottom, fy);
}

void store_tap(const PremultipliedTap& tap, bool opaque_source, int is_16bit, uint8_t* row, int x) {
    const double alpha = std::clamp(tap.a, 0.0, 65535.0);
    double factor = 0.0;
    if (opaque_source && alpha >= 65535.0) {
        factor = 1.0;
    } else if (alpha > 0.0) {
        factor = 65535.0 / alpha;
    }
    const double codes[4] = {channel_code(tap.r * factor), channel_code(tap.g * factor), channel_code(tap.b * factor),
                             channel_code(alpha)};
    if (is_16bit != 0) {
        auto* pixel = reinterpret_cast<uint16_t*>(row) + static_cast<size_t>(x) * 4;
        for (int c = 0; c < 4; ++c) {
            pixel[c] = static_cast<uint16_t>(codes[c]);
        }
    } else {
        uint8_t* pixel = row + static_cast<size_t>(x) * 4;
        for (int c = 0; c < 4; ++c) {
            pixel[c] = static_cast<uint8_t>((static_cast<uint32_t>(codes[c]) + 128u) / 257u);
        }
    }
}

} // namespace tavik::module
