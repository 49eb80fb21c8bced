#pragma once
// An image's pixel size read from its header alone, before any pixel is
// decoded: callers refuse pictures too large to decode safely, or of the
// wrong size, without spending the memory first.
//
//   auto size = jpeg_header_size(bytes);   // {512, 512}, or none
//   auto any = image_header_size(bytes);   // PNG or JPEG, by signature

#include <cstdint>
#include <optional>
#include <span>

namespace tavik::utils {

struct ImageHeaderSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ImageHeaderSize&, const ImageHeaderSize&) = default;
};

// From the IHDR chunk that must follow the signature.
std::optional<ImageHeaderSize> png_header_size(std::span<const std::uint8_t> bytes);
// From the first start-of-frame segment; none without one (or for a frame
// whose height is left to the scan, which this does not read).
std::optional<ImageHeaderSize> jpeg_header_size(std::span<const std::uint8_t> bytes);
// PNG or JPEG by their signatures; none for anything else.
std::optional<ImageHeaderSize> image_header_size(std::span<const std::uint8_t> bytes);

}  // namespace tavik::utils
