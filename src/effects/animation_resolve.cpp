#include "effects/animation_resolve.hpp"

#include <algorithm>
#include <cmath>

namespace tavik::effects {

namespace {

struct Easer {
    double p;
    double operator()(const types::easing::Linear&) const { return p; }
    double operator()(const types::easing::EaseIn&) const { return cubic_bezier(0.42, 0, 1, 1, p); }
    double operator()(const types::easing::EaseOut&) const { return cubic_bezier(0, 0, 0.58, 1, p); }
    double operator()(const types::easing::EaseInOut&) const { return cubic_bezier(0.42, 0, 0.58, 1, p); }
    double operator()(const types::easing::BezierCurve& c) const {
        return cubic_bezier(c.x1, c.y1, c.x2, c.y2, p);
    }
    // A NaN progress holds too.
    double operator()(const types::easing::Hold&) const { return p >= 1 ? 1.0 : 0.0; }
};

double seconds(const types::Keyframe<double>& k) {
    return k.time.to_seconds();
}

}  // namespace

double apply_easing(const types::EasingType& easing, double p) {
    return std::visit(Easer{p}, easing);
}

double cubic_bezier(double x1, double y1, double x2, double y2, double x) {
    if (x <= 0) return 0.0;
    if (x >= 1) return 1.0;
    x1 = std::clamp(x1, 0.0, 1.0);
    x2 = std::clamp(x2, 0.0, 1.0);
    double t = x;
    double lo = 0;
    double hi = 1;
    for (int i = 0; i < 24; ++i) {
        const double u = 1 - t;
        const double xt = 3 * t * u * u * x1 + 3 * t * t * u * x2 + t * t * t;
        if (std::abs(xt - x) <= 1e-12) break;
        if (xt < x) {
            lo = t;
        } else {
            hi = t;
        }
        const double d = 3 * u * u * x1 + 6 * t * u * (x2 - x1) + 3 * t * t * (1 - x2);
        const double tn = t - (xt - x) / d;
        // Newton only while it stays inside the bracket; bisection otherwise
        // keeps a flat or inflected curve from diverging.
        if (std::isfinite(tn) && lo < tn && tn < hi && std::abs(d) > 1e-12) {
            t = tn;
        } else {
            t = (lo + hi) / 2;
        }
    }
    const double u = 1 - t;
    return 3 * t * u * u * y1 + 3 * t * t * u * y2 + t * t * t;
}

namespace detail {
double segment_progress(double a, double b, double s) {
    return std::clamp((s - a) / (b - a), 0.0, 1.0);
}
}  // namespace detail

double sample_keyframes_f64(std::span<const types::Keyframe<double>> keys, double s) {
    if (keys.empty()) return 0.0;
    if (keys.size() == 1 || s <= seconds(keys.front())) return keys.front().value;
    if (s >= seconds(keys.back())) return keys.back().value;
    for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
        if (seconds(keys[k]) <= s && s <= seconds(keys[k + 1])) {
            return interpolate_segment(keys[k], keys[k].value, keys[k + 1], keys[k + 1].value, s);
        }
    }
    // Only a NaN time or keys out of order get here.
    return keys.back().value;
}

double sample_animatable_f64(const types::AnimatableValue<double>& value, double s) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&value)) return fixed->value;
    return sample_keyframes_f64(std::get<types::Animated<double>>(value).keyframes, s);
}

double sample_keyframes_f64_with_cursor(std::span<const types::Keyframe<double>> keys, std::size_t& cursor,
                                        double s) {
    const std::size_t n = keys.size();
    if (n == 0) return 0.0;
    if (n == 1 || s <= seconds(keys.front())) return keys.front().value;
    // A query before the cursor's key would otherwise be clamped into the
    // cursor's segment and give that key's value: search again from the start.
    if (s < seconds(keys[std::min(cursor, n - 1)])) cursor = 0;
    if (cursor + 1 >= n) return keys.back().value;
    const auto segment = [&](std::size_t j) {
        return interpolate_segment(keys[j], keys[j].value, keys[j + 1], keys[j + 1].value, s);
    };
    if (s <= seconds(keys[cursor + 1])) return segment(cursor);
    for (std::size_t j = cursor + 1; j + 1 < n; ++j) {
        if (s <= seconds(keys[j + 1])) {
            cursor = j;
            return segment(j);
        }
    }
    cursor = n - 1;
    return keys.back().value;
}

double position_fraction(const types::DimensionValue& v, std::uint32_t frame_extent) {
    if (v.unit == types::DimensionUnit::Percent) return (v.value - 50) / 100;
    return frame_extent == 0 ? 0.0 : v.value / frame_extent;
}

double size_fraction(const types::DimensionValue& v, std::uint32_t frame_extent) {
    if (v.unit == types::DimensionUnit::Percent) return v.value / 100;
    return frame_extent == 0 ? 0.0 : v.value / frame_extent;
}

}  // namespace tavik::effects
