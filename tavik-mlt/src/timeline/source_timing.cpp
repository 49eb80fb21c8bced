#include "tavik-mlt/src/timeline/source_timing.hpp"

#include <algorithm>
#include <cmath>

#include "tavik-mlt/src/timeline/abi.hpp"

namespace tavik::mlt::timeline::source_timing {

std::expected<std::string, MltError> path_cstring(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (bytes.find('\0') != std::string::npos) {
        return std::unexpected(MltError(mlt_error_kind::InvalidPath{path}));
    }
    return bytes;
}

std::expected<std::string, MltError> media_resource(const std::filesystem::path& path) {
    auto bytes = path_cstring(path);
    if (!bytes) return bytes;
    return "avformat-novalidate:" + *bytes;
}

std::expected<std::string, MltError> timewarp_resource(const std::filesystem::path& path,
                                                       double rate) {
    auto bytes = path_cstring(path);
    if (!bytes) return bytes;
    return decimal_text(rate) + ":avformat-novalidate:" + *bytes;
}

bool retimed(const ClipSpec& clip) {
    return !clip.speed_curve && clip.playback_rate != 0.0 &&
           std::fabs(clip.playback_rate - 1.0) > kUnitEpsilon;
}

bool speed_changed(const ClipSpec& clip) {
    return !clip.speed_curve && clip.playback_rate != 0.0 &&
           std::fabs(std::fabs(clip.playback_rate) - 1.0) > kUnitEpsilon;
}

bool time_remapped(const ClipSpec& clip) {
    return clip.speed_curve.has_value() || clip.playback_rate == 0.0;
}

namespace {

// The rate at output frame v of a curve with at least one linear point.
double rate_at(const std::vector<AutomationPoint>& points, double base_rate, std::uint32_t v) {
    if (points.empty() || v < points.front().frame) return base_rate;
    if (v >= points.back().frame) return points.back().value;
    const auto next = std::ranges::upper_bound(points, v, {}, &AutomationPoint::frame);
    const AutomationPoint& p = *std::prev(next);
    const AutomationPoint& n = *next;
    if (p.interpolation == 0) return p.value;
    return p.value + (n.value - p.value) * (static_cast<double>(v) - p.frame) /
                         (static_cast<double>(n.frame) - p.frame);
}

}  // namespace

std::vector<AutomationPoint> timeremap_time_curve(const ClipSpec& clip, double fps) {
    const double offset = clip.source_frame_offset;
    const double rate = clip.playback_rate;
    const std::uint32_t duration = clip.duration;
    static const std::vector<AutomationPoint> kNoPoints;
    const std::vector<AutomationPoint>& points = clip.speed_curve ? clip.speed_curve->points : kNoPoints;
    std::vector<AutomationPoint> out;
    const bool any_linear = std::ranges::any_of(
        points, [](const AutomationPoint& p) { return p.interpolation != 0; });
    if (any_linear) {
        out.reserve(static_cast<std::size_t>(duration) + 1);
        double value = offset / fps;
        for (std::uint64_t v = 0; v <= duration; ++v) {
            const auto frame = static_cast<std::uint32_t>(v);
            out.push_back({frame, value, 1});
            value += rate_at(points, rate, frame) / fps;
        }
        return out;
    }
    out.push_back({0, offset / fps, 1});
    double source_frames = offset;
    double current_rate = rate;
    std::uint32_t last = 0;
    for (const AutomationPoint& point : points) {
        if (point.frame > duration) break;
        if (point.frame > last) {
            source_frames += current_rate * static_cast<double>(point.frame - last);
            out.push_back({point.frame, source_frames / fps, 1});
        }
        current_rate = point.value;
        last = point.frame;
    }
    if (last < duration) {
        out.push_back({duration, (source_frames + current_rate * static_cast<double>(duration - last)) / fps, 1});
    }
    return out;
}

}  // namespace tavik::mlt::timeline::source_timing
