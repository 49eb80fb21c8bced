// Premultiplied BGRA to straight RGBA, for graphic bakes, caption crops and
// title rasters alike.

#include "html_composition/straight_rgba.hpp"

#include <algorithm>

namespace tavik::mlt_engine::compiler::html_graphics {

void write_straight_rgba(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) {
    const std::size_t pixels = std::min(source.size(), destination.size()) / 4;
    const std::uint8_t* s = source.data();
    std::uint8_t* d = destination.data();
    for (std::size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
        const unsigned a = s[3];
        if (a == 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            continue;
        }
        if (a == 255) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
            continue;
        }
        const auto unpremultiply = [a](unsigned c) { return static_cast<std::uint8_t>(std::min(c * 255u / a, 255u)); };
        d[0] = unpremultiply(s[2]);
        d[1] = unpremultiply(s[1]);
        d[2] = unpremultiply(s[0]);
        d[3] = static_cast<std::uint8_t>(a);
    }
}

}  // namespace tavik::mlt_engine::compiler::html_graphics
