#include "state/compiler_grade.hpp"

#include <algorithm>
#include <cmath>

namespace tavik::state::compiler_grade {

namespace {
constexpr double kEpsilon = 0x1p-52;
}  // namespace

types::ColorWheelValue lgg_wheel_to_value(const taviklang::ast::LGGWheel& wheel, LggWheelIndex index) {
    const bool relative_to_one = index == LggWheelIndex::Gamma || index == LggWheelIndex::Gain;
    const double neutral = relative_to_one ? 1.0 : 0.0;
    double r = wheel.r.value_or(neutral);
    double g = wheel.g.value_or(neutral);
    double b = wheel.b.value_or(neutral);
    const double master = wheel.master.value_or(neutral);
    if (relative_to_one) {
        r -= 1.0;
        g -= 1.0;
        b -= 1.0;
    }
    double t = 0;
    switch (index) {
        case LggWheelIndex::Lift: t = 2.0 * master; break;
        case LggWheelIndex::Gamma: t = (master - 1.0) / 0.6; break;
        case LggWheelIndex::Gain: t = (master - 1.0) * 2.0; break;
        case LggWheelIndex::Offset: t = master / 0.4; break;
    }

    types::ColorWheelValue out;
    const double m = std::min({r, g, b});
    const double d = std::max({r - m, g - m, b - m});
    if (d > kEpsilon) {
        const double max = std::max({r, g, b});
        double sector = 0;
        if (r >= max - kEpsilon) {
            sector = (g - b) / d;
        } else if (g >= max - kEpsilon) {
            sector = 2.0 + (b - r) / d;
        } else {
            sector = 4.0 + (r - g) / d;
        }
        double hue = std::fmod(sector * 60.0, 360.0);
        if (hue < 0) hue += 360.0;
        out.hue = hue;
        out.saturation = std::min(d * 4.0 * 100.0, 100.0);
    }
    out.brightness = std::clamp(t * 100.0, -100.0, 100.0);
    return out;
}

}  // namespace tavik::state::compiler_grade
