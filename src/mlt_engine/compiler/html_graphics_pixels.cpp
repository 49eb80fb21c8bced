// The pixel side of graphic bakes: premultiplied BGRA to straight RGBA, and
// PNG files.

#include <algorithm>
#include <cstring>

#include "mlt_engine/compiler/html_graphics.hpp"
#include "utils/png_write.hpp"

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

Result<void> write_png(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
                       std::uint32_t height) {
    if (width == 0 || height == 0 || rgba.size() < std::size_t(width) * height * 4) {
        return std::unexpected(TavikError::io("could not write " + path.string() + ": the picture is incomplete"));
    }
    auto written = utils::png::write_rgba_file(path, rgba, width, height);
    if (!written) {
        const utils::png::PngError& error = written.error();
        return std::unexpected(TavikError::io("could not write " + path.string() + ": " +
                                              (error.os_error != 0 ? std::strerror(error.os_error) : error.message)));
    }
    return {};
}

}  // namespace tavik::mlt_engine::compiler::html_graphics
