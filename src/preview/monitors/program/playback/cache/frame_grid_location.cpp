#include "preview/monitors/program/playback/cache/frame_grid_location.hpp"

#include <algorithm>
#include <cmath>

namespace tavik::commands::metal_preview::program::playback::cache {

namespace {
std::uint32_t even_at_least_two(std::uint32_t value) { return std::max<std::uint32_t>(value & ~1u, 2); }
std::uint32_t even_unless_one(std::uint32_t value) { return value > 1 ? (value & ~1u) : value; }

TavikError location_failed(const mlt_engine::MltFrameLocationError& error) {
    return TavikError{error_kind::PlaybackError{"MLT playback frame location failed: " + error.to_string()}};
}
}  // namespace

OutputSize playback_output_size(std::uint32_t width, std::uint32_t height, std::uint8_t preview_divisor) {
    std::uint32_t w = std::max<std::uint32_t>(width, 1);
    std::uint32_t h = std::max<std::uint32_t>(height, 1);
    if (preview_divisor > 1) {
        w = even_at_least_two(w / preview_divisor);
        h = even_at_least_two(h / preview_divisor);
    }
    return OutputSize{even_unless_one(w), even_unless_one(h)};
}

double playback_frame_time(const mlt_engine::MltFrameGrid& grid, std::uint32_t frame) {
    if (grid.fps_num == 0) return 0;
    return static_cast<double>(frame) * static_cast<double>(grid.fps_den) / static_cast<double>(grid.fps_num);
}

std::expected<std::uint32_t, TavikError> playback_frame_at(const mlt_engine::MltFrameGrid& grid, double seconds) {
    using Error = mlt_engine::MltFrameLocationError;
    if (!std::isfinite(seconds) || seconds < 0) {
        return std::unexpected(location_failed(Error{Error::Kind::InvalidTime, seconds}));
    }
    if (grid.fps_num == 0 || grid.fps_den == 0) {
        return std::unexpected(
            location_failed(Error{Error::Kind::InvalidFrameRate, 0, grid.fps_num, grid.fps_den}));
    }
    if (grid.frame_count == 0) return std::unexpected(location_failed(Error{Error::Kind::NoFrames}));
    const double position =
        std::floor(seconds * static_cast<double>(grid.fps_num) / static_cast<double>(grid.fps_den) + 0.000001);
    const std::uint32_t last = grid.frame_count - 1;
    if (position >= 4294967295.0) return last;
    if (position <= 0) return 0;
    return std::min(static_cast<std::uint32_t>(position), last);
}

}  // namespace tavik::commands::metal_preview::program::playback::cache
