#include "bridge/lgg_wheel.hpp"

#include <algorithm>
#include <cmath>

namespace tavik::state::compiler_convert_ops {

namespace ast = taviklang::ast;

namespace {

constexpr double kEpsilon = 0x1p-52;

// The unit hue vector of the hexagon: one primary at 1, its neighbour
// rising or falling with the angle inside the 60° sector.
void hexagon_rgb(double hue, double& r, double& g, double& b) {
    double h = std::fmod(hue, 360.0);
    if (h < 0) h += 360.0;
    // A tiny negative hue wraps to exactly 360, which is sector 0 again; the
    // last sector gives the same colour there.
    const int sector = std::min(static_cast<int>(h / 60), 5);
    const double x = 1 - std::abs(std::fmod(h / 60, 2.0) - 1);
    switch (sector) {
        case 0: r = 1, g = x, b = 0; break;
        case 1: r = x, g = 1, b = 0; break;
        case 2: r = 0, g = 1, b = x; break;
        case 3: r = 0, g = x, b = 1; break;
        case 4: r = x, g = 0, b = 1; break;
        default: r = 1, g = 0, b = x; break;
    }
}

}  // namespace

ast::LGGWheel convert_lgg_wheel(const types::ColorWheelValue& wheel, LggWheelKind kind) {
    const double s = std::clamp(wheel.saturation / 100, 0.0, 1.0);
    const double l = std::clamp(wheel.brightness / 100, -1.0, 1.0);
    double dr = 0;
    double dg = 0;
    double db = 0;
    if (s > kEpsilon && !std::isfinite(wheel.hue)) {
        // No place on the hexagon (and no integer sector to take): the terms
        // carry the fault on.
        dr = dg = db = std::nan("");
    } else if (s > kEpsilon) {
        double r = 0;
        double g = 0;
        double b = 0;
        hexagon_rgb(wheel.hue, r, g, b);
        const double mean = (r + g + b) / 3;
        dr = s * 0.25 * (r - mean);
        dg = s * 0.25 * (g - mean);
        db = s * 0.25 * (b - mean);
    }
    switch (kind) {
        case LggWheelKind::Lift: return {dr, dg, db, 0.5 * l};
        case LggWheelKind::Gamma: return {1 + dr, 1 + dg, 1 + db, 1 + 0.6 * l};
        case LggWheelKind::Gain: return {1 + dr, 1 + dg, 1 + db, 1 + 0.5 * l};
        case LggWheelKind::Offset: return {dr, dg, db, 0.4 * l};
    }
    return {dr, dg, db, 0.5 * l};
}

types::ColorWheelValue lgg_wheel_to_value(const ast::LGGWheel& wheel, LggWheelKind kind) {
    const bool relative_to_one = kind == LggWheelKind::Gamma || kind == LggWheelKind::Gain;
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
    switch (kind) {
        case LggWheelKind::Lift: t = 2.0 * master; break;
        case LggWheelKind::Gamma: t = (master - 1.0) / 0.6; break;
        case LggWheelKind::Gain: t = (master - 1.0) * 2.0; break;
        case LggWheelKind::Offset: t = master / 0.4; break;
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

}  // namespace tavik::state::compiler_convert_ops
