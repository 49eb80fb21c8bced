#pragma once
// A parameter of the render contract that may change over its owner's
// range: the static value and the curve that, when present, replaces it.
//
// The filter records hold each such parameter as one `Animated<T>` member,
// so the value and its curve are copied, compared and moved together, and
// a compiler that fills a record through member pointers needs one pointer
// per parameter. MLT still receives the pair as one property, and what "the
// value at a frame" means is written once, here.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "tavik-mlt/timeline/automation.hpp"

namespace tavik::mlt::timeline {

using OptionalCurve = std::optional<AutomationCurve>;

// An aggregate, so that a record can default a parameter as `{1.0}` and a
// compiler can fill one as `{value, std::move(curve)}`.
template <class T>
struct Animated {
    T value{};
    OptionalCurve curve;

    // A plain value makes the parameter static: a curve left behind would
    // silently override the value just written.
    Animated& operator=(const T& static_value) {
        value = static_value;
        curve.reset();
        return *this;
    }

    // A curve with no point animates nothing.
    bool is_animated() const { return curve && !curve->points.empty(); }

    // The static value before the first point; the last point's value from
    // it on; between two points, the earlier one's value held (interpolation
    // 0) or the straight line to the next (1).
    double at(std::uint32_t frame) const {
        if (!is_animated()) return static_cast<double>(value);
        const auto& points = curve->points;
        if (frame < points.front().frame) return static_cast<double>(value);
        if (frame >= points.back().frame) return points.back().value;
        const auto next = std::ranges::upper_bound(points, frame, {}, &AutomationPoint::frame);
        const AutomationPoint& p = *std::prev(next);
        const AutomationPoint& n = *next;
        if (p.interpolation == 0) return p.value;
        return p.value + (n.value - p.value) * (static_cast<double>(frame) - p.frame) /
                             (static_cast<double>(n.frame) - p.frame);
    }

    friend bool operator==(const Animated&, const Animated&) = default;
};

}  // namespace tavik::mlt::timeline
