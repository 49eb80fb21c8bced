// Sampling a private copy of a picture for the geometric warps (corner pin,
// stabiliser mesh): premultiplied bilinear taps on the 16-bit scale and the
// rounding back into 8-bit or 16-bit pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavik::module {

struct PremultipliedTap {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 0.0;
};

// A tightly packed copy of an rgba or rgba64 picture.
struct SourcePicture {
    int width = 0;
    int height = 0;
    int is_16bit = 0;
    // Every alpha at its maximum: taps need no premultiplication.
    bool opaque = false;
    std::vector<uint8_t> pixels;

    // Copies `height` rows of `stride` bytes; false when memory runs out.
    bool copy_from(const void* image, int width, int height, int stride, int is_16bit);
    size_t bytes_per_pixel() const { return is_16bit != 0 ? 8 : 4; }

    // The bilinear tap at normalised source position (s, t), clamped into
    // the picture; pixel centres sit at +0.5.
    PremultipliedTap sample(double s, double t) const;
};

// Inline: every output pixel of a warp samples and stores once.
namespace detail {

inline PremultipliedTap read_tap(const SourcePicture& picture, int x, int y) {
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

inline PremultipliedTap lerp(const PremultipliedTap& from, const PremultipliedTap& to, double t) {
    return {from.r + t * (to.r - from.r), from.g + t * (to.g - from.g), from.b + t * (to.b - from.b),
            from.a + t * (to.a - from.a)};
}

inline double channel_code(double value) {
    if (value <= 0.0) {
        return 0.0;
    }
    if (value >= 65535.0) {
        return 65535.0;
    }
    // Positive here, so truncation is the floor (and avoids a libm call).
    return static_cast<double>(static_cast<int32_t>(value + 0.5));
}

} // namespace detail

[[gnu::always_inline]] inline PremultipliedTap SourcePicture::sample(double s, double t) const {
    const double px = std::min(width - 1.0, std::max(std::clamp(s, 0.0, 1.0) * width - 0.5, 0.0));
    const double py = std::min(height - 1.0, std::max(std::clamp(t, 0.0, 1.0) * height - 0.5, 0.0));
    // px and py are never negative: truncation is the floor.
    const int x0 = static_cast<int>(px);
    const int y0 = static_cast<int>(py);
    const int x1 = x0 + 1 == width ? x0 : x0 + 1;
    const int y1 = y0 + 1 == height ? y0 : y0 + 1;
    const double fx = px - x0;
    const double fy = py - y0;
    const PremultipliedTap top = detail::lerp(detail::read_tap(*this, x0, y0), detail::read_tap(*this, x1, y0), fx);
    const PremultipliedTap bottom = detail::lerp(detail::read_tap(*this, x0, y1), detail::read_tap(*this, x1, y1), fx);
    return detail::lerp(top, bottom, fy);
}

// Un-premultiplies a tap and stores it as pixel `x` of an output row.
[[gnu::always_inline]] inline void store_tap(const PremultipliedTap& tap, bool opaque_source, int is_16bit, uint8_t* row, int x) {
    const double alpha = std::clamp(tap.a, 0.0, 65535.0);
    double factor = 0.0;
    if (opaque_source && alpha >= 65535.0) {
        factor = 1.0;
    } else if (alpha > 0.0) {
        factor = 65535.0 / alpha;
    }
    const double codes[4] = {detail::channel_code(tap.r * factor), detail::channel_code(tap.g * factor), detail::channel_code(tap.b * factor),
                             detail::channel_code(alpha)};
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
