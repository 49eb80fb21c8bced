#pragma once
// A parameter of the render contract that may change over its owner's
// range: the static value and the curve that, when present, replaces it.
//
// The filter records keep the two as separate members (`x` and
// `x_automation`): the sequence compiler fills them through member
// pointers, one table row per parameter, and MLT receives them as one
// property. This view joins them wherever the binding reads a parameter, so
// that what "the value at a frame" means is written once.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "tavik-mlt/timeline/automation.hpp"

namespace tavik::mlt::timeline {

using OptionalCurve = std::optional<AutomationCurve>;

// An aggregate, so that a list of parameters can be written
// `{f.amount, f.amount_automation}` beside the members it reads.
template <class T>
struct Animated {
    T value;
    const OptionalCurve& curve;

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
};

template <class T>
Animated(T, const OptionalCurve&) -> Animated<T>;

}  // namespace tavik::mlt::timeline
