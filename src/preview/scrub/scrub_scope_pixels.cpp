#include "preview/scrub/scrub_scope_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <variant>

#include <fmt/format.h>

#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::scrub {

namespace {

namespace presented = mlt_frame::presented;

TavikError bad_geometry(double scale) {
    return TavikError::edit_rejected(
        fmt::format("invalid scope geometry or scale {}; expected 1, 1/2, 1/4, or 1/8", scale));
}

Result<OutputSize> picture_size(std::uint32_t width, std::uint32_t height, double aspect, double scale,
                                double asked) {
    const auto size = scaled_output_size(width, height, aspect, scale);
    if (!size) return std::unexpected(bad_geometry(asked));
    return *size;
}

Result<std::vector<std::uint8_t>> resampled(const mlt::timeline::BgraFrame& frame, OutputSize size) {
    std::vector<std::uint8_t> scratch;
    const auto packed = packed_bgra_rows(frame, scratch);
    if (!packed) return std::unexpected(TavikError{error_kind::PlaybackError{"scope frame is shorter than its size"}});
    return resize_bgra_to_rgba(*packed, frame.width, frame.height, size.width, size.height);
}

Result<RgbaImage> picture(const presented::PresentedPicture& picture, double scale, double asked) {
    if (!picture.frame) return std::unexpected(bad_geometry(asked));
    const auto& frame = *picture.frame;
    auto size = picture_size(frame.width, frame.height, frame.sample_aspect, scale, asked);
    if (!size) return std::unexpected(std::move(size.error()));
    auto pixels = resampled(frame, *size);
    if (!pixels) return std::unexpected(std::move(pixels.error()));
    return RgbaImage{std::move(*pixels), size->width, size->height};
}

Result<RgbaImage> compare(const presented::PresentedCompare& pair, double scale, double asked) {
    const auto& a = *pair.first;
    const auto& b = *pair.second;
    auto size = picture_size(b.width, b.height, b.sample_aspect, scale, asked);
    if (!size) return std::unexpected(std::move(size.error()));
    auto left = resampled(a, *size);
    if (!left) return std::unexpected(std::move(left.error()));
    auto right = resampled(b, *size);
    if (!right) return std::unexpected(std::move(right.error()));
    const float split = std::isnan(pair.split) ? 0.0F : std::clamp(pair.split, 0.0F, 1.0F);
    const std::size_t columns =
        std::min<std::size_t>(static_cast<std::size_t>(std::round(static_cast<double>(size->width) * split)), size->width);
    const std::size_t row = std::size_t{size->width} * 4;
    for (std::uint32_t y = 0; y < size->height; ++y) {
        std::memcpy(right->data() + y * row, left->data() + y * row, columns * 4);
    }
    return RgbaImage{std::move(*right), size->width, size->height};
}

Result<RgbaImage> blank(const presented::PresentedBlank& blank, double scale, double asked) {
    auto sized = picture_size(blank.width, blank.height, 1.0, scale, asked);
    if (!sized) return std::unexpected(std::move(sized.error()));
    const OutputSize size = *sized;
    RgbaImage image{std::vector<std::uint8_t>(std::size_t{size.width} * size.height * 4, 0), size.width,
                    size.height};
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    return image;
}

}  // namespace

Result<RgbaImage> scope_rgba(const presented::PresentedPixels& pixels, double scale) {
    if (const auto* pair = std::get_if<presented::PresentedCompare>(&pixels)) {
        if (!pair->first || !pair->second || pair->first->width != pair->second->width ||
            pair->first->height != pair->second->height) {
            return std::unexpected(TavikError{error_kind::PlaybackError{"compare scope frame dimensions diverged"}});
        }
    }
    const std::optional<double> exact = parse_preview_scale(scale);
    if (!exact) return std::unexpected(bad_geometry(scale));
    return std::visit(
        [&](const auto& source) -> Result<RgbaImage> {
            using T = std::decay_t<decltype(source)>;
            if constexpr (std::is_same_v<T, presented::PresentedPicture>) {
                return picture(source, *exact, scale);
            } else if constexpr (std::is_same_v<T, presented::PresentedCompare>) {
                return compare(source, *exact, scale);
            } else {
                return blank(source, *exact, scale);
            }
        },
        pixels);
}

}  // namespace tavik::commands::scrub
