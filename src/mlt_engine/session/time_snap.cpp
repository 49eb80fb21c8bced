#include "mlt_engine/session/time_snap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik::mlt_engine::session {

std::uint32_t whole_milliseconds(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (!(ms > 0.0)) return 0;
    if (ms >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(ms);
}

double snap_to_presentation(std::span<const std::uint32_t> times, double seconds) {
    const auto ms = whole_milliseconds(seconds);
    const auto after = std::upper_bound(times.begin(), times.end(), ms);
    const auto chosen = after == times.begin() ? times.begin() : after - 1;
    return static_cast<double>(*chosen) / 1000.0;
}

std::optional<double> next_presentation_after(std::span<const std::uint32_t> times, double seconds) {
    const auto after = std::upper_bound(times.begin(), times.end(), whole_milliseconds(seconds));
    if (after == times.end()) return std::nullopt;
    return static_cast<double>(*after) / 1000.0;
}

double snap_near_keyframe(std::span<const std::uint32_t> keyframes, double frame_rate, double seconds) {
    const auto ms = whole_milliseconds(seconds);
    const auto after = std::upper_bound(keyframes.begin(), keyframes.end(), ms);
    if (after == keyframes.begin()) return seconds;
    const double keyframe = static_cast<double>(*(after - 1)) / 1000.0;
    const double tolerance = std::isfinite(frame_rate) && frame_rate > 1.0 ? 2.0 / frame_rate : 0.08;
    return std::min(keyframe + tolerance, std::max(seconds, keyframe));
}

}  // namespace tavik::mlt_engine::session
