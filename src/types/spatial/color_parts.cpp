// The neutral hue/saturation curves and the debug text of the grade parts.

#include "types/spatial/color_parts.hpp"
#include "utils/json/value.hpp"

#include <ostream>

namespace tavik::types {

HueSatCurves HueSatCurves::neutral() {
    const Curve flat{{{0.0, 0.5}, {1.0, 0.5}}};
    return {flat, flat, flat, flat, flat};
}

std::string to_debug_string(const ColorWheelValue& v) {
    return "ColorWheelValue { hue: " + to_debug_string(v.hue) + ", saturation: " + to_debug_string(v.saturation) +
           ", brightness: " + to_debug_string(v.brightness) + " }";
}

std::string to_debug_string(const Vignette& v) {
    return "Vignette { amount: " + to_debug_string(v.amount) + ", midpoint: " + to_debug_string(v.midpoint) +
           ", roundness: " + to_debug_string(v.roundness) + ", feather: " + to_debug_string(v.feather) + " }";
}

std::string to_debug_string(const LumetriTint& t) {
    return "LumetriTint { hue: " + to_debug_string(t.hue) + ", saturation: " + to_debug_string(t.saturation) +
           " }";
}

std::string to_debug_string(const Creative& c) {
    return "Creative { look: " + to_debug_string(c.look) + ", intensity: " + to_debug_string(c.intensity) +
           ", faded_film: " + to_debug_string(c.faded_film) + ", sharpen: " + to_debug_string(c.sharpen) +
           ", vibrance: " + to_debug_string(c.vibrance) + ", saturation: " + to_debug_string(c.saturation) +
           ", shadow_tint: " + to_debug_string(c.shadow_tint) +
           ", highlight_tint: " + to_debug_string(c.highlight_tint) + " }";
}

std::string to_debug_string(const CurvePoint& p) {
    return "CurvePoint { x: " + to_debug_string(p.x) + ", y: " + to_debug_string(p.y) + " }";
}

std::string to_debug_string(const Curve& c) { return "Curve { points: " + to_debug_string(c.points) + " }"; }

std::string to_debug_string(const RgbCurves& c) {
    return "RgbCurves { master: " + to_debug_string(c.master) + ", red: " + to_debug_string(c.red) +
           ", green: " + to_debug_string(c.green) + ", blue: " + to_debug_string(c.blue) + " }";
}

std::string to_debug_string(const HueSatCurves& c) {
    return "HueSatCurves { hue_vs_sat: " + to_debug_string(c.hue_vs_sat) +
           ", hue_vs_hue: " + to_debug_string(c.hue_vs_hue) + ", hue_vs_luma: " + to_debug_string(c.hue_vs_luma) +
           ", luma_vs_sat: " + to_debug_string(c.luma_vs_sat) + ", sat_vs_sat: " + to_debug_string(c.sat_vs_sat) +
           " }";
}

std::string to_debug_string(const HslRange& r) {
    return "HslRange { center: " + to_debug_string(r.center) + ", range: " + to_debug_string(r.range) +
           ", feather: " + to_debug_string(r.feather) + " }";
}

std::string to_debug_string(const HslSecondary& s) {
    return "HslSecondary { hue: " + to_debug_string(s.hue) +
           ", saturation_range: " + to_debug_string(s.saturation_range) +
           ", luminance: " + to_debug_string(s.luminance) + ", denoise: " + to_debug_string(s.denoise) +
           ", blur: " + to_debug_string(s.blur) + ", hue_shift: " + to_debug_string(s.hue_shift) +
           ", saturation: " + to_debug_string(s.saturation) + ", lightness: " + to_debug_string(s.lightness) + " }";
}

std::ostream& operator<<(std::ostream& os, const ColorWheelValue& v) { return os << to_debug_string(v); }
std::ostream& operator<<(std::ostream& os, const Curve& c) { return os << to_debug_string(c); }
std::ostream& operator<<(std::ostream& os, const HslSecondary& s) { return os << to_debug_string(s); }

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::ColorWheelValue);
TAVIK_JSON_INSTANTIATE(tavik::types::Vignette);
TAVIK_JSON_INSTANTIATE(tavik::types::LumetriTint);
TAVIK_JSON_INSTANTIATE(tavik::types::Creative);
TAVIK_JSON_INSTANTIATE(tavik::types::CurvePoint);
TAVIK_JSON_INSTANTIATE(tavik::types::Curve);
TAVIK_JSON_INSTANTIATE(tavik::types::RgbCurves);
TAVIK_JSON_INSTANTIATE(tavik::types::HueSatCurves);
TAVIK_JSON_INSTANTIATE(tavik::types::HslRange);
TAVIK_JSON_INSTANTIATE(tavik::types::HslSecondary);
