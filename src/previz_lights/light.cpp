#include "previz_lights/light.hpp"

#include <cmath>

#include "utils/hex_color.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_lights::Light);

namespace tavik::previz_lights {

namespace {

// Written so that a NaN fails every range.
bool light_within(double v, double low, double high) { return v >= low && v <= high; }

bool light_rule_holds(const Light& l) {
    for (int i = 0; i < 3; ++i) {
        if (!(std::fabs(l.position[i]) <= 1000.0) || !(std::fabs(l.target[i]) <= 1000.0)) return false;
    }
    if (l.kind != LightKind::Point) {
        bool aimed = false;
        for (int i = 0; i < 3; ++i) aimed = aimed || std::fabs(l.position[i] - l.target[i]) > 1e-6;
        if (!aimed) return false;
    }
    if (l.color.size() != 7 || !utils::color::is_hex_color(l.color)) return false;
    if (!light_within(l.intensity, 0.0, 1'000'000.0)) return false;
    if (l.range && !light_within(*l.range, 0.0, 1000.0)) return false;
    if (l.angle && !light_within(*l.angle, 1.0, 90.0)) return false;
    if (l.softness && !light_within(*l.softness, 0.0, 1.0)) return false;
    return true;
}

}  // namespace

Result<void> validate(const Light& light) {
    if (light_rule_holds(light)) return {};
    return std::unexpected(TavikError::edit_rejected(
        light.id +
        ": light needs finite positions within \u00b11000 m, a nonzero direction, #rrggbb, intensity 0-1000000, "
        "range 0-1000 m, angle 1-90\u00b0 and softness 0-1"));
}

}  // namespace tavik::previz_lights
