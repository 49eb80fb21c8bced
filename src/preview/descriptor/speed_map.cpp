#include "preview/descriptor/speed_map.hpp"

#include <algorithm>
#include <cmath>

#include "preview/descriptor/descriptor_support.hpp"
#include "types/clip/media.hpp"

namespace tavik::preview::descriptor {
namespace {

constexpr double kSlowest = 0.001;

double floor_speed(double speed) { return std::isnan(speed) ? kSlowest : std::max(speed, kSlowest); }

}  // namespace

std::optional<SpeedMap> SpeedMap::from_points(std::span<const std::pair<double, double>> points) {
    if (points.size() < 2) return std::nullopt;
    SpeedMap map;
    double total = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const auto& [x0, speed0] = points[i];
        const double x1 = points[i + 1].first;
        const double dx = x1 - x0;
        if (std::abs(dx) < kEpsilon) continue;
        const double s0 = floor_speed(speed0);
        const double s1 = floor_speed(points[i + 1].second);
        for (int k = 0; k < 8; ++k) {
            const double a = 1.0 / (s0 + (s1 - s0) * k / 8.0);
            const double b = 1.0 / (s0 + (s1 - s0) * (k + 1) / 8.0);
            SpeedSegment seg;
            seg.source_start = x0 + dx * k / 8.0;
            seg.source_end = k == 7 ? x1 : x0 + dx * (k + 1) / 8.0;
            seg.timeline_per_source = (a + b) / 2.0;
            seg.timeline_start = total;
            total += dx / 8.0 * seg.timeline_per_source;
            map.segments.push_back(seg);
        }
    }
    if (map.segments.empty()) return std::nullopt;
    map.first_position = points.front().first;
    map.first_speed = floor_speed(points.front().second);
    map.last_position = points.back().first;
    map.last_speed = floor_speed(points.back().second);
    map.timeline_total = total;
    return map;
}

std::optional<SpeedMap> SpeedMap::from_keyframes(std::span<const types::Keyframe<double>> keyframes) {
    std::vector<std::pair<double, double>> points;
    points.reserve(keyframes.size());
    for (const auto& k : keyframes) points.emplace_back(k.time.to_seconds(), k.value);
    return from_points(points);
}

double SpeedMap::source_at(double x) const {
    if (x < first_position / first_speed) return x * first_speed;
    if (x >= timeline_total) return last_position + last_speed * (x - timeline_total);
    for (const SpeedSegment& s : segments) {
        if (x <= s.timeline_start + (s.source_end - s.source_start) * s.timeline_per_source) {
            if (s.timeline_per_source <= kEpsilon) return s.source_start;
            return s.source_start + (x - s.timeline_start) / s.timeline_per_source;
        }
    }
    return last_position;
}

double SpeedMap::timeline_at(double d) const {
    if (d < first_position) return d / first_speed;
    if (d >= last_position) return timeline_total + (d - last_position) / last_speed;
    for (const SpeedSegment& s : segments) {
        if (d <= s.source_end) return s.timeline_start + (d - s.source_start) * s.timeline_per_source;
    }
    return timeline_total;
}

double resolve_source_time(const types::clip::Clip& clip, double x) {
    if (clip.freeze_frame) return *clip.freeze_frame;
    double c = x;
    if (const auto* fixed = std::get_if<types::Static<double>>(&clip.speed)) {
        c = x * fixed->value;
    } else {
        const auto& keys = std::get<types::Animated<double>>(clip.speed).keyframes;
        if (auto map = SpeedMap::from_keyframes(keys)) {
            c = map->source_at(x);
        } else if (!keys.empty()) {
            c = x * keys.front().value;
        }
    }
    if (clip.reverse) return clip.source_out.to_seconds() - c;
    return c + clip.source_in.to_seconds();
}

}  // namespace tavik::preview::descriptor
