#pragma once
// The two conversions of MLT's image into the BGRA bytes the application
// consumes. Straight loops over whole pixels.

#include <cstdint>
#include <span>
#include <vector>

namespace tavik::mlt::frame_copy {

// Appends B, G, R, A for each whole RGBA pixel of `source` (a trailing
// partial pixel is ignored).
void copy_rgba_as_bgra(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& destination);

// Resizes `destination` to half the source length and writes each
// little-endian 16-bit channel as (v + 128) / 257, in B, G, R, A order.
void copy_rgba64_as_bgra(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& destination);

}  // namespace tavik::mlt::frame_copy
