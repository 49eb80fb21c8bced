#pragma once
// Checking that bytes are a whole, readable PNG picture, for pictures the
// page hands us, and reading one as RGBA. A check decodes its rows one at a
// time and a read refuses a picture past its limit before allocating, so a
// small file that claims a huge picture never costs a buffer of that size.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavik::utils {

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes every row and the trailing chunks; the picture's size, or the
// decoder's message.
std::expected<PngSize, std::string> decode_png_size(std::span<const std::uint8_t> bytes);

// Straight 8-bit RGBA rows, top down, width × 4 bytes each.
struct PngPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The whole picture converted to 8-bit RGBA (palette, grey and 16-bit
// pictures included); a picture of more than `max_pixels` pixels is refused
// before its rows are allocated.
std::expected<PngPicture, std::string> decode_png_rgba(std::span<const std::uint8_t> bytes,
                                                      std::uint64_t max_pixels);

}  // namespace tavik::utils
