// Debug text of the animation records and the reader of animatable numbers.

#include "types/animation.hpp"
#include "utils/json/value.hpp"

#include <cmath>
#include <ostream>

#include "types/animation_read.hpp"

namespace tavik::types {

std::string to_debug_string(double v) {
    std::string text = json::display_float(v);
    // A whole number keeps one fractional digit, as in the JSON text.
    if (std::isfinite(v) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string to_debug_string(const std::string& text) { return "\"" + text + "\""; }

std::string to_debug_string(const EasingType& e) {
    struct {
        std::string operator()(const easing::Linear&) const { return "Linear"; }
        std::string operator()(const easing::EaseIn&) const { return "EaseIn"; }
        std::string operator()(const easing::EaseOut&) const { return "EaseOut"; }
        std::string operator()(const easing::EaseInOut&) const { return "EaseInOut"; }
        std::string operator()(const easing::Hold&) const { return "Hold"; }
        std::string operator()(const easing::BezierCurve& c) const {
            return "BezierCurve { x1: " + to_debug_string(c.x1) + ", y1: " + to_debug_string(c.y1) +
                   ", x2: " + to_debug_string(c.x2) + ", y2: " + to_debug_string(c.y2) + " }";
        }
    } name;
    return std::visit(name, e);
}

std::string to_debug_string(const AnimationMap& m) {
    std::string out = "{";
    for (const auto& [key, value] : m) {
        if (out.size() > 1) out += ", ";
        out += "\"" + key + "\": " + to_debug_string(value);
    }
    return out + "}";
}

std::ostream& operator<<(std::ostream& os, const EasingType& e) { return os << to_debug_string(e); }

}  // namespace tavik::types

template struct tavik::json::Codec<tavik::types::AnimatableValue<double>>;

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::easing::Linear);
TAVIK_JSON_INSTANTIATE(tavik::types::easing::EaseIn);
TAVIK_JSON_INSTANTIATE(tavik::types::easing::EaseOut);
TAVIK_JSON_INSTANTIATE(tavik::types::easing::EaseInOut);
TAVIK_JSON_INSTANTIATE(tavik::types::easing::Hold);
TAVIK_JSON_INSTANTIATE(tavik::types::easing::BezierCurve);
TAVIK_JSON_INSTANTIATE(tavik::types::EasingType);
