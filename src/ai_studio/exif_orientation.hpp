#pragma once
// The EXIF orientation of a picture, read by a small bounded reader of our
// own (the TIFF structure of a JPEG APP1 "Exif" segment, a WebP "EXIF" chunk
// or a PNG "eXIf" chunk: only IFD0's Orientation tag), and the turn it asks
// for applied to RGBA pixels.

#include <cstdint>
#include <span>

#include "ai_studio/studio_image.hpp"

namespace tavik::commands::ai_studio {

// 1 to 8 as EXIF numbers them; 1 (as stored) when there is no EXIF data, no
// Orientation tag or a value outside 1 to 8.
std::uint16_t exif_orientation(std::span<const std::uint8_t> file_bytes);

// The Orientation tag of a TIFF structure ("II*\0" or "MM\0*" first); 1 as above.
std::uint16_t tiff_orientation(std::span<const std::uint8_t> tiff);

// The picture as it is meant to be seen: 2 mirrors, 3 turns half way, 4
// flips, 5 transposes, 6 turns a quarter clockwise, 7 transverses, 8 turns a
// quarter anticlockwise; 5 to 8 swap width and height.
RgbaImage apply_orientation(const RgbaImage& image, std::uint16_t orientation);

}  // namespace tavik::commands::ai_studio
