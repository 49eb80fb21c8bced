#pragma once
// Pictures of HTML graphic frames as PNG files: opaque and fitted, over a
// checkerboard (thumbnails), over a backdrop colour (stills), or trimmed to
// what is visible (asset rasters). Every function answers none instead of
// failing. The per-pixel loops use integer arithmetic only, division by 255
// rounding down.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "html_composition/frames.hpp"

namespace tavik::html_composition_frames {

using Png = std::vector<std::uint8_t>;

// Straight 8-bit RGBA pixels, rows without padding.
struct RgbaPicture {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::optional<Png> encode_png(const RgbaPicture& image);

// BGRA pixels made opaque RGBA (the alpha byte is dropped, not composited),
// fitted inside the target keeping the aspect ratio, bilinear.
std::optional<Png> fitted_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                              std::uint32_t target_width, std::uint32_t target_height);

// The frame composited over a light checkerboard (255 and 204 squares of
// max(width / 64, 1) pixels); still BGRA, opaque.
std::vector<std::uint8_t> over_checkerboard(const HtmlFrame& frame);

// The frame over a solid colour (0xRRGGBB read as the frame's byte order:
// bits 16–23 land on byte 0), then fitted_png.
std::optional<Png> png_over_backdrop(const HtmlFrame& frame, std::uint32_t colour, std::uint32_t target_width,
                                     std::uint32_t target_height);

// Straight RGBA cropped to the pixels whose alpha is not 0; none when
// there are none.
std::optional<Png> png_with_alpha_trimmed(const HtmlFrame& frame);

// Opaque RGBA of BGRA pixels (trailing bytes that fill no pixel dropped).
std::vector<std::uint8_t> opaque_rgba(std::span<const std::uint8_t> bgra);

// One output position's tent weights over source positions first,
// first + 1, ….
struct TentTap {
    std::uint32_t first = 0;
    std::vector<float> weights;
};

// The triangle filter's taps along one axis of `source` samples reduced (or
// enlarged) to `target`; when shrinking, its half-width is the reduction
// factor, so every source sample counts. Each tap's weights sum to 1.
std::vector<TentTap> tent_taps(std::uint32_t source, std::uint32_t target);

// Bilinear (triangle filter) resampling of RGBA pixels to exactly
// width × height; the aspect ratio is not kept.
RgbaPicture resize_rgba(const RgbaPicture& image, std::uint32_t width, std::uint32_t height);

}  // namespace tavik::html_composition_frames
