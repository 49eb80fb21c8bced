// Sampling a private copy of a picture for the geometric warps (corner pin,
// stabiliser mesh): premultiplied bilinear taps on the 16-bit scale and the
// rounding back into 8-bit or 16-bit pixels.
#pragma once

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

// Un-premultiplies a tap and stores it as pixel `x` of an output row.
void store_tap(const PremultipliedTap& tap, bool opaque_source, int is_16bit, uint8_t* row, int x);

} // namespace tavik::module
