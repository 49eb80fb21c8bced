#pragma once
// Checking that bytes are a whole, readable PNG picture, for pictures the
// page hands us. Rows are decoded one at a time, so a small file that
// claims a huge picture never needs a buffer of the picture's size.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tavik::utils {

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes every row and the trailing chunks; the picture's size, or the
// decoder's message.
std::expected<PngSize, std::string> decode_png_size(std::span<const std::uint8_t> bytes);

}  // namespace tavik::utils
