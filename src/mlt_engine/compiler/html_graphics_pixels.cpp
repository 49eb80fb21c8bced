// The pixel side of graphic bakes: PNG files (premultiplied BGRA to
// straight RGBA is html_composition/straight_rgba.cpp).

#include <cstring>

#include "mlt_engine/compiler/html_graphics.hpp"
#include "utils/png_write.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {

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
