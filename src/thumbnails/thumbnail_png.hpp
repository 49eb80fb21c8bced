#pragma once
// Thumbnails leave the renderers as BGRA frames and reach the page and the
// cache as PNG files.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace tavik::mlt::timeline {
struct BgraFrame;
}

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

// Straight RGBA rows, top down, without padding.
struct RgbaImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The frame's pixels with blue and red swapped, resampled to `target` with
// nearest-neighbour sampling when it is given and differs. The errors of a
// frame that cannot be converted, as encode_bgra_frame_to_png gives them.
Result<RgbaImage> bgra_frame_to_rgba(const BgraView& frame, std::optional<PngSize> target = std::nullopt);

// An 8-bit RGBA PNG, fast compression with adaptive filtering. Internal
// "PNG encode failed: {}" when libpng refuses or the image is empty or short.
Result<std::vector<std::uint8_t>> encode_rgba_image_to_png(const RgbaImage& image);

// BGRA to RGBA; when `target` is given and differs from the frame's size,
// resampled to exactly the target with nearest-neighbour sampling; encoded
// as an 8-bit RGBA PNG. Internal "thumbnail frame is empty" / "thumbnail
// frame buffer is too small: {} bytes for {}x{}" for a frame that cannot be
// converted, Internal "PNG encode failed: {}" when libpng refuses.
Result<std::vector<std::uint8_t>> encode_bgra_frame_to_png(const BgraView& frame,
                                                           std::optional<PngSize> target = std::nullopt);
// The same for a rendered frame (its own stride).
Result<std::vector<std::uint8_t>> encode_bgra_frame_to_png(const mlt::timeline::BgraFrame& frame,
                                                           std::optional<PngSize> target = std::nullopt);

}  // namespace tavik::commands::thumbnail
