#include "preview/monitors/program/png.hpp"

#include <png.h>

#include <algorithm>
#include <utility>

#include "html_composition/images.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/png_write.hpp"

namespace tavik::commands::metal_preview::program::png {

namespace {

TavikError internal(std::string text) { return TavikError(error_kind::Internal{std::move(text)}); }

// width × 4 × height, or none when it overflows.
std::optional<std::size_t> needed_bytes(std::uint32_t width, std::uint32_t height) {
    std::size_t row = 0;
    std::size_t total = 0;
    if (__builtin_mul_overflow(std::size_t{width}, std::size_t{4}, &row)) return std::nullopt;
    if (__builtin_mul_overflow(row, std::size_t{height}, &total)) return std::nullopt;
    return total;
}

}  // namespace

std::vector<std::uint8_t> packed_bgra_rows(const mlt::timeline::BgraFrame& frame) {
    const std::size_t row = std::size_t{frame.width} * 4;
    if (frame.stride <= row || frame.height == 0) return {};
    const std::span<const std::uint8_t> bytes = frame.bytes.bytes();
    if (bytes.size() < frame.stride * (frame.height - 1) + row) return {};
    std::vector<std::uint8_t> packed(row * frame.height);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(y * frame.stride), row,
                    packed.begin() + static_cast<std::ptrdiff_t>(y * row));
    }
    return packed;
}

Result<std::vector<std::uint8_t>> bgra_frame_to_png_bytes_at_size(std::span<const std::uint8_t> bgra,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::uint32_t output_width,
                                                                  std::uint32_t output_height) {
    const auto needed = needed_bytes(width, height);
    const bool fits = bgra.empty() ? (width == 0 || height == 0) : (needed && bgra.size() >= *needed);
    if (!fits) return std::unexpected(internal("invalid MLT frame dimensions"));

    // Only whole pixels of the picture itself are kept: renderers may hand
    // buffers longer than the frame.
    const std::size_t used = bgra.empty() ? 0 : *needed;
    html_composition_frames::RgbaPicture picture{std::vector<std::uint8_t>(bgra.begin(), bgra.begin() + used),
                                                 width, height};
    for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) std::swap(picture.pixels[i], picture.pixels[i + 2]);
    if (output_width != width || output_height != height) {
        picture = html_composition_frames::resize_rgba(picture, output_width, output_height);
    }

    // Level 1 with every row filter for libpng to choose from per row.
    const utils::png::Encoding fast{.compression_level = 1, .filters = PNG_ALL_FILTERS};
    auto encoded = utils::png::encode_rgba(picture.pixels, picture.width, picture.height, fast);
    if (!encoded) return std::unexpected(internal("MLT frame PNG encode failed: " + encoded.error().message));
    return std::move(*encoded);
}

}  // namespace tavik::commands::metal_preview::program::png
