// Debug text of the colour grade.

#include "types/spatial/color_ops.hpp"
#include "utils/json/value.hpp"

#include <ostream>

namespace tavik::types {

std::string to_debug_string(const ColorOps& c) {
    return "ColorOps { brightness: " + to_debug_string(c.brightness) +
           ", contrast: " + to_debug_string(c.contrast) + ", saturation: " + to_debug_string(c.saturation) +
           ", temperature: " + to_debug_string(c.temperature) + ", tint: " + to_debug_string(c.tint) +
           ", exposure: " + to_debug_string(c.exposure) + ", highlights: " + to_debug_string(c.highlights) +
           ", shadows: " + to_debug_string(c.shadows) + ", whites: " + to_debug_string(c.whites) +
           ", blacks: " + to_debug_string(c.blacks) + ", shadow_color: " + to_debug_string(c.shadow_color) +
           ", midtone_color: " + to_debug_string(c.midtone_color) +
           ", highlight_color: " + to_debug_string(c.highlight_color) + ", lift: " + to_debug_string(c.lift) +
           ", gamma: " + to_debug_string(c.gamma) + ", gain: " + to_debug_string(c.gain) +
           ", offset: " + to_debug_string(c.offset) + ", vignette: " + to_debug_string(c.vignette) +
           ", creative: " + to_debug_string(c.creative) + ", input_lut: " + to_debug_string(c.input_lut) +
           ", rgb_curves: " + to_debug_string(c.rgb_curves) +
           ", hue_sat_curves: " + to_debug_string(c.hue_sat_curves) +
           ", hsl_secondary: " + to_debug_string(c.hsl_secondary) + ", masks: " + to_debug_string(c.masks) + " }";
}

std::ostream& operator<<(std::ostream& os, const ColorOps& c) { return os << to_debug_string(c); }

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::ColorOps);
