#pragma once
// Reading a JPEG picture as straight 8-bit RGBA with libjpeg-turbo. The
// header is read first and a picture past the caller's limits is refused
// before its pixels are allocated, so a small file that claims a huge
// picture never costs a buffer of that size.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavik::utils {

struct JpegPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top down, width × 4 bytes each, alpha 255
};

struct JpegLimits {
    std::uint32_t max_side = 0;      // pixels per side
    std::uint64_t max_pixels = 0;    // width × height
};

// The picture, or the decoder's message ("JPEG picture of 40000x10 exceeds
// the decode limits" for one past the limits).
std::expected<JpegPicture, std::string> decode_jpeg_rgba(std::span<const std::uint8_t> bytes, JpegLimits limits);

}  // namespace tavik::utils
