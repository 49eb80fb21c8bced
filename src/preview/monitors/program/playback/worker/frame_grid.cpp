#include "preview/monitors/program/playback/worker/frame_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik::commands::metal_preview::program::playback::worker {

double frame_time(const MltFrameGrid& grid, std::uint32_t frame) {
    if (grid.fps_num == 0) return 0;
    return static_cast<double>(frame) * grid.fps_den / grid.fps_num;
}

std::optional<std::uint32_t> frame_at(const MltFrameGrid& grid, double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || grid.fps_num == 0 || grid.fps_den == 0 || grid.frame_count == 0) {
        return std::nullopt;
    }
    const double raw = std::floor(seconds * grid.fps_num / grid.fps_den + 0.000001);
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    const auto frame = raw >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(raw);
    return std::min(frame, grid.frame_count - 1);
}

double end_secs(const MltFrameGrid& grid) {
    if (grid.fps_num == 0) return 0;
    return static_cast<double>(grid.frame_count) * grid.fps_den / grid.fps_num;
}

double frame_interval(const MltFrameGrid& grid) {
    if (grid.fps_num == 0 || grid.frame_count == 0) return 0;
    return static_cast<double>(grid.fps_den) / grid.fps_num;
}

}  // namespace tavik::commands::metal_preview::program::playback::worker
