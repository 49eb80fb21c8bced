#pragma once
// Reading a WebP picture (lossy or lossless, still) as straight 8-bit RGBA
// with libwebp, refusing one past the caller's limits from its header,
// before any pixel is decoded.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavik::utils {

struct WebpPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top down, width × 4 bytes each
};

struct WebpSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The picture's size from its header; none for bytes that are no WebP.
std::optional<WebpSize> webp_header_size(std::span<const std::uint8_t> bytes);

// The picture, or the decoder's message.
std::expected<WebpPicture, std::string> decode_webp_rgba(std::span<const std::uint8_t> bytes, std::uint32_t max_side,
                                                         std::uint64_t max_pixels);

}  // namespace tavik::utils
