#include "utils/webp_decode.hpp"

#include <webp/decode.h>

namespace tavik::utils {

std::optional<WebpSize> webp_header_size(std::span<const std::uint8_t> bytes) {
    int width = 0;
    int height = 0;
    if (WebPGetInfo(bytes.data(), bytes.size(), &width, &height) == 0 || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return WebpSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::expected<WebpPicture, std::string> decode_webp_rgba(std::span<const std::uint8_t> bytes, std::uint32_t max_side,
                                                         std::uint64_t max_pixels) {
    const std::optional<WebpSize> size = webp_header_size(bytes);
    if (!size) return std::unexpected(std::string("WebP header is invalid"));
    if (size->width > max_side || size->height > max_side || std::uint64_t{size->width} * size->height > max_pixels) {
        return std::unexpected("WebP picture of " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                               " exceeds the decode limits");
    }
    WebpPicture picture{size->width, size->height, {}};
    const std::size_t stride = std::size_t{size->width} * 4;
    picture.rgba.resize(stride * size->height);
    if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.rgba.data(), picture.rgba.size(),
                           static_cast<int>(stride)) == nullptr) {
        return std::unexpected(std::string("WebP picture could not be decoded"));
    }
    return picture;
}

}  // namespace tavik::utils
