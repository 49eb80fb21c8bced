#include "state/editor/speed_ramp_map.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include "effects/animation_resolve.hpp"

namespace tavik::state::editor {

namespace {

// An `EditRejected` refusal of the ramp.
std::unexpected<TavikError> ramp_refusal(std::string message) {
    return std::unexpected(TavikError::edit_rejected(std::move(message)));
}

constexpr int kSimpsonIntervals = 64;
constexpr int kBisectionSteps = 52;

bool in_unit(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

bool valid_point_time(const types::Time& t) { return t.den != 0 && t.num >= 0; }

// Source covered after fraction r of a segment, from its start.
double covered(const SpeedRampMap::Segment& s, double r) {
    return s.duration * (s.speed_start * r + (s.speed_end - s.speed_start) * ramp_easing_integral(s.easing, r));
}

}  // namespace

bool is_supported_speed(double speed) {
    return std::isfinite(speed) && speed >= kMinSpeed && speed <= kMaxSpeed;
}

double ramp_easing(const types::EasingType& easing, double r) {
    if (std::holds_alternative<types::easing::Linear>(easing)) return r;
    if (std::holds_alternative<types::easing::Hold>(easing)) return 0.0;
    return effects::apply_easing(easing, r);
}

double ramp_easing_integral(const types::EasingType& easing, double r) {
    if (std::holds_alternative<types::easing::Linear>(easing)) return r * r / 2;
    if (std::holds_alternative<types::easing::Hold>(easing)) return 0.0;
    const double h = r / kSimpsonIntervals;
    double sum = ramp_easing(easing, 0.0) + ramp_easing(easing, r);
    for (int j = 1; j < kSimpsonIntervals; ++j) {
        sum += (j % 2 == 1 ? 4.0 : 2.0) * ramp_easing(easing, j * r / kSimpsonIntervals);
    }
    return h / 3 * sum;
}

std::expected<SpeedRampMap, TavikError> SpeedRampMap::create(std::span<const types::Keyframe<double>> points) {
    if (points.size() < 2) return ramp_refusal("Speed ramp needs at least two source points");
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& p = points[i];
        if (!valid_point_time(p.time) || !is_supported_speed(p.value) ||
            (i > 0 && !(p.time.to_seconds() > points[i - 1].time.to_seconds()))) {
            return ramp_refusal("Speed ramp source points must be ordered with positive supported speeds");
        }
        if (const auto* b = std::get_if<types::easing::BezierCurve>(&p.easing);
            b && !(in_unit(b->x1) && in_unit(b->y1) && in_unit(b->x2) && in_unit(b->y2))) {
            return ramp_refusal("Speed ramp Bezier controls must stay between zero and one");
        }
    }
    std::vector<Segment> segments;
    segments.reserve(points.size() - 1);
    double start = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        Segment s;
        s.easing = points[i].easing;
        s.source_start = points[i].time.to_seconds();
        s.source_end = points[i + 1].time.to_seconds();
        s.speed_start = points[i].value;
        s.speed_end = points[i + 1].value;
        s.mean_easing = ramp_easing_integral(s.easing, 1.0);
        s.timeline_start = start;
        s.duration = (s.source_end - s.source_start) / (s.speed_start + (s.speed_end - s.speed_start) * s.mean_easing);
        start += s.duration;
        segments.push_back(std::move(s));
    }
    return SpeedRampMap(std::move(segments));
}

double SpeedRampMap::timeline_at(double source) const {
    const Segment& first = segments_.front();
    const Segment& last = segments_.back();
    if (source < first.source_start) return (source - first.source_start) / first.speed_start;
    if (source > last.source_end) {
        return last.timeline_start + last.duration + (source - last.source_end) / last.speed_end;
    }
    auto it = std::lower_bound(segments_.begin(), segments_.end(), source,
                               [](const Segment& s, double v) { return s.source_end < v; });
    const Segment& s = it == segments_.end() ? last : *it;
    const double x = std::clamp(source - s.source_start, 0.0, s.source_end - s.source_start);
    double lo = 0;
    double hi = 1;
    for (int i = 0; i < kBisectionSteps; ++i) {
        const double mid = (lo + hi) / 2;
        if (covered(s, mid) < x) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return s.timeline_start + s.duration * (lo + hi) / 2;
}

double SpeedRampMap::source_at(double timeline) const {
    const Segment& first = segments_.front();
    const Segment& last = segments_.back();
    if (timeline < 0) return first.source_start + timeline * first.speed_start;
    if (timeline > last.timeline_start + last.duration) {
        return last.source_end + (timeline - last.timeline_start - last.duration) * last.speed_end;
    }
    auto it = std::lower_bound(segments_.begin(), segments_.end(), timeline,
                               [](const Segment& s, double v) { return s.timeline_start + s.duration < v; });
    const Segment& s = it == segments_.end() ? last : *it;
    const double r = std::clamp((timeline - s.timeline_start) / s.duration, 0.0, 1.0);
    return s.source_start + covered(s, r);
}

std::expected<std::vector<types::Keyframe<double>>, TavikError> SpeedRampMap::project_on_grid(
    const types::Time& window_start, const types::Time& window_end, std::uint64_t frames, bool reversed,
    double fps) const {
    const double ws = window_start.to_seconds();
    const double we = window_end.to_seconds();
    if (!std::isfinite(ws) || !std::isfinite(we) || we <= ws || ws < 0 || frames == 0 || !std::isfinite(fps) ||
        !(fps > 0)) {
        return ramp_refusal("Speed ramp output grid or source window is invalid");
    }
    const double ts = timeline_at(ws);
    const double span = timeline_at(we) - ts;
    const double n = static_cast<double>(frames);

    std::vector<types::Keyframe<double>> out;
    double previous = reversed ? we : ws;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const std::uint64_t k = i + 1;
        double next = 0;
        if (k == frames) {
            next = reversed ? ws : we;
        } else {
            const double f = static_cast<double>(k) / n;
            next = source_at(reversed ? ts + span * (1 - f) : ts + span * f);
        }
        types::Keyframe<double> key{types::Time::from_frames(static_cast<std::int64_t>(i), fps),
                                    fps * std::abs(next - previous), types::easing::Linear{}};
        previous = next;
        if (out.size() >= 2) {
            const auto& a = out[out.size() - 2];
            const auto& b = out.back();
            const double ta = a.time.to_seconds();
            const double tb = b.time.to_seconds();
            const double tc = key.time.to_seconds();
            const double on_line = a.value + (key.value - a.value) * (tb - ta) / (tc - ta);
            if (std::abs(b.value - on_line) < 1e-12) out.pop_back();
        }
        out.push_back(std::move(key));
    }
    return out;
}

}  // namespace tavik::state::editor
