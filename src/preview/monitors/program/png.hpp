#pragma once
// Still pictures of rendered frames for the page: the renderer's BGRA
// pixels as an 8-bit RGBA PNG file in memory, resampled when the caller
// asks for another size. Speed over size: fast compression, and pixels are
// resampled only when the sizes differ.
//
//   auto png = bgra_frame_to_png_bytes_at_size(frame_bytes, 1920, 1080, 480, 270);

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace tavik::mlt::timeline {
struct BgraFrame;
}

namespace tavik::commands::metal_preview::program::png {

// The frame's rows without the padding MLT may leave at their ends; empty
// when they are packed already (use the frame's own bytes then) or when the
// buffer is too short to hold the rows its stride promises.
std::vector<std::uint8_t> packed_bgra_rows(const mlt::timeline::BgraFrame& frame);

// `bgra` holds at least width × height pixels, rows without padding (more
// bytes are ignored). Internal "invalid MLT frame dimensions" when it holds
// fewer, Internal "MLT frame PNG encode failed: {}" when libpng refuses.
Result<std::vector<std::uint8_t>> bgra_frame_to_png_bytes_at_size(std::span<const std::uint8_t> bgra,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::uint32_t output_width,
                                                                  std::uint32_t output_height);

}  // namespace tavik::commands::metal_preview::program::png
