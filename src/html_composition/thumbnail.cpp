#include "html_composition/thumbnail.hpp"

#include <mutex>
#include <utility>

#include "html_composition/frames.hpp"
#include "html_composition/images.hpp"

namespace tavik::html_composition_frames {

std::mutex THUMBNAIL_LANE;

std::optional<std::vector<std::uint8_t>> thumbnail_png(const std::filesystem::path& document, double seconds,
                                                       std::uint32_t width, std::uint32_t height) {
    // One thumbnail job uses the engine at a time.
    std::lock_guard lane(THUMBNAIL_LANE);
    auto frame = render_placed_result(document, std::nullopt, seconds);
    if (!frame) return std::nullopt;
    const auto pixels = over_checkerboard(*frame);
    return fitted_png(frame->width, frame->height, pixels, width, height);
}

std::optional<std::vector<std::uint8_t>> strip_png(const std::filesystem::path& document, std::span<const double> times,
                                                   std::uint32_t width, std::uint32_t height) {
    std::lock_guard lane(THUMBNAIL_LANE);
    const std::size_t count = times.size();
    RgbaPicture canvas{std::vector<std::uint8_t>(std::size_t(width) * count * height * 4),
                       std::uint32_t(width * count), height};
    for (std::size_t i = 0; i < count; ++i) {
        auto frame = render_placed_result(document, std::nullopt, times[i]);
        if (!frame) return std::nullopt;
        auto rgba = opaque_rgba(over_checkerboard(*frame));
        const std::uint64_t needed = std::uint64_t(frame->width) * frame->height * 4;
        if (frame->width == 0 || frame->height == 0 || needed > rgba.size()) return std::nullopt;
        rgba.resize(needed);
        const auto tile = resize_rgba({std::move(rgba), frame->width, frame->height}, width, height);
        for (std::uint32_t y = 0; y < height; ++y) {
            const auto* from = tile.pixels.data() + std::size_t(y) * width * 4;
            auto* to = canvas.pixels.data() + (std::size_t(y) * canvas.width + i * width) * 4;
            std::copy(from, from + std::size_t(width) * 4, to);
        }
    }
    return encode_png(canvas);
}

}  // namespace tavik::html_composition_frames
