#pragma once
// Keyframed values of the render contract. A curve always belongs to a
// property that also has a static value; the curve's frames are clip-local,
// timeline or filter-local depending on its owner.

#include <cstdint>
#include <vector>

namespace tavik::mlt::timeline {

struct AutomationPoint {
    std::uint32_t frame = 0;
    double value = 0.0;
    // 0 holds the value until the next point, 1 changes linearly to it; passed
    // to MLT unchanged as the keyframe type.
    std::uint8_t interpolation = 0;

    friend bool operator==(const AutomationPoint&, const AutomationPoint&) = default;
};

struct AutomationCurve {
    std::vector<AutomationPoint> points;

    friend bool operator==(const AutomationCurve&, const AutomationCurve&) = default;
};

}  // namespace tavik::mlt::timeline
