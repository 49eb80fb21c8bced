#pragma once
// The one evaluation of animated numbers at a time. Preview, render, export
// and the editor all sample through these functions, so they must agree to
// the bit: keep every path here free of allocation and of error returns.
//
//   double r = effects::sample_animatable_f64(radius, 1.5);
//   std::size_t cursor = 0;                       // reset before each scan
//   for (double s : times) v = effects::sample_keyframes_f64_with_cursor(keys, cursor, s);
//   double x = effects::sample_animatable_mapped_f64(position, s, 0.0,
//       [w](const types::Position& p) { return effects::position_fraction(p.x, w); });
//
// Times are f64 seconds in the caller's base (clip-local for clip
// properties, effects and grades); a key's exact time becomes num / den.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "types/animation.hpp"
#include "types/spatial/dimension.hpp"

namespace tavik::effects {

// Eased progress for p in [0, 1]; `hold` jumps only at p >= 1.
double apply_easing(const types::EasingType& easing, double p);

// y of the CSS-style cubic Bezier through (0,0), (x1,y1), (x2,y2), (1,1) at
// x. x1 and x2 are clamped into [0, 1]; y1 and y2 may overshoot.
double cubic_bezier(double x1, double y1, double x2, double y2, double x);

// Interpolates between two keys at time s, the left key's easing governing.
template <class V>
double interpolate_segment(const types::Keyframe<V>& left, double left_value,
                           const types::Keyframe<V>& right, double right_value, double s);

// Random access: first key's value before it, last key's after it, 0.0 for
// an empty track.
double sample_animatable_f64(const types::AnimatableValue<double>& value, double s);
double sample_keyframes_f64(std::span<const types::Keyframe<double>> keys, double s);

// Sequential access for callers that mostly move forward in time: `cursor`
// holds the left key of the segment last used. A query before that key
// starts the search again from the first key, so going back in time without
// a reset still gives the interpolated value.
double sample_keyframes_f64_with_cursor(std::span<const types::Keyframe<double>> keys,
                                        std::size_t& cursor, double s);

// Component mappings of the spatial values into frame units. A position in
// percent is an offset from the frame centre (50 % is 0); sizes, anchors and
// crops are fractions of the frame. A px value over a zero-sized frame gives
// 0 rather than a division by zero.
double position_fraction(const types::DimensionValue& v, std::uint32_t frame_extent);
double size_fraction(const types::DimensionValue& v, std::uint32_t frame_extent);

// Random access through `map` (T to f64): each key's value is mapped before
// interpolation; an empty track gives `fallback`.
template <class T, class Map>
double sample_animatable_mapped_f64(const types::AnimatableValue<T>& value, double s,
                                    double fallback, Map&& map);

// ---- definitions ---------------------------------------------------------------

namespace detail {
inline constexpr double kZeroSegment = 2.220446049250313e-16;  // 2^-52
double segment_progress(double a, double b, double s);
}  // namespace detail

template <class V>
double interpolate_segment(const types::Keyframe<V>& left, double left_value,
                           const types::Keyframe<V>& right, double right_value, double s) {
    const double a = left.time.to_seconds();
    const double b = right.time.to_seconds();
    if (std::abs(b - a) < detail::kZeroSegment) return right_value;
    const double e = apply_easing(left.easing, detail::segment_progress(a, b, s));
    return left_value + e * (right_value - left_value);
}

template <class T, class Map>
double sample_animatable_mapped_f64(const types::AnimatableValue<T>& value, double s,
                                    double fallback, Map&& map) {
    if (const auto* fixed = std::get_if<types::Static<T>>(&value)) return map(fixed->value);
    const auto& keys = std::get<types::Animated<T>>(value).keyframes;
    if (keys.empty()) return fallback;
    if (keys.size() == 1 || s <= keys.front().time.to_seconds()) return map(keys.front().value);
    if (s >= keys.back().time.to_seconds()) return map(keys.back().value);
    for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
        if (keys[k].time.to_seconds() <= s && s <= keys[k + 1].time.to_seconds()) {
            return interpolate_segment(keys[k], map(keys[k].value), keys[k + 1],
                                       map(keys[k + 1].value), s);
        }
    }
    return map(keys.back().value);
}

}  // namespace tavik::effects
