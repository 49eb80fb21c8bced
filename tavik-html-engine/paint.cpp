#include "tavik-html-engine/paint.hpp"

#include <cmath>
#include <cstring>

#include <png.h>

#include "tavik-html-engine/protocol.hpp"

namespace tavik::html_engine {

std::optional<StripRead> read_strip(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t composition_width, std::uint32_t composition_height) {
    // The device scale actually painted.
    const double k = double(width) / double(std::max<std::uint32_t>(composition_width, 1));
    const auto rows = std::uint64_t(std::llround(k * double(composition_height)));
    const auto cell = std::uint64_t(std::llround(k * double(kStripCell)));
    if (cell == 0 || std::uint64_t(height) < rows + cell) return std::nullopt;
    const std::uint64_t y = rows + cell / 2;
    std::uint32_t id = 0;
    for (std::uint32_t i = 0; i < kStripBits; ++i) {
        const std::uint64_t x = cell / 2 + i * cell;
        // A cell past the right edge would read the next row's pixel.
        if (x >= width) return std::nullopt;
        const std::uint64_t offset = (y * width + x) * 4;
        if (offset + 4 > bgra.size()) return std::nullopt;
        if (bgra[offset + 3] != 255) return std::nullopt;
        const std::uint8_t red = bgra[offset + 2];
        if (red >= 224) {
            id |= 1u << i;
        } else if (red > 32) {
            return std::nullopt;
        }
    }
    return StripRead{id, std::uint32_t(rows)};
}

std::expected<BgraPicture, std::string> decode_png_premultiplied(std::span<const std::uint8_t> png) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(message);
    }
    image.format = PNG_FORMAT_BGRA;
    BgraPicture out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(message);
    }
    std::uint8_t* p = out.pixels.data();
    const std::size_t count = std::size_t(out.width) * out.height;
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        // Rounded a × c / 255.
        for (int c = 0; c < 3; ++c) {
            const unsigned v = p[c] * a + 128;
            p[c] = std::uint8_t((v + (v >> 8)) >> 8);
        }
    }
    return out;
}

}  // namespace tavik::html_engine
