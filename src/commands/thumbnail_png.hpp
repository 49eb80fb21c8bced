#pragma once
// Thumbnails leave the renderers as BGRA frames and reach the page and the
// cache as PNG files.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "error.hpp"

namespace tavik::commands::thumbnail {

// Straight (not premultiplied) BGRA rows, top down, `stride` bytes apart.
struct BgraView {
    std::span<const std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t stride = 0;  // 0: width × 4
};

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// BGRA to RGBA; when `target` is given and differs from the frame's size,
// resampled to exactly the target with nearest-neighbour sampling; encoded
// as an 8-bit RGBA PNG. Internal "thumbnail frame is empty" / "thumbnail
// frame buffer is too small: {} bytes for {}x{}" for a frame that cannot be
// converted, Internal "PNG encode failed: {}" when libpng refuses.
Result<std::vector<std::uint8_t>> encode_bgra_frame_to_png(const BgraView& frame,
                                                           std::optional<PngSize> target = std::nullopt);

}  // namespace tavik::commands::thumbnail
