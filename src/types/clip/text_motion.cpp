#include "types/clip/text_motion.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types::clip {

std::string_view debug_name(TextMotionEffect effect) {
    switch (effect) {
        case TextMotionEffect::Fade: return "Fade";
        case TextMotionEffect::Slide: return "Slide";
        case TextMotionEffect::Pop: return "Pop";
        case TextMotionEffect::Typewriter: return "Typewriter";
        case TextMotionEffect::Zoom: return "Zoom";
        case TextMotionEffect::Drop: return "Drop";
        case TextMotionEffect::Gather: return "Gather";
        case TextMotionEffect::Pulse: return "Pulse";
        case TextMotionEffect::Wave: return "Wave";
        case TextMotionEffect::Spotlight: return "Spotlight";
    }
    return "?";
}

std::string_view debug_name(TextMotionUnit unit) {
    switch (unit) {
        case TextMotionUnit::Whole: return "Whole";
        case TextMotionUnit::Word: return "Word";
        case TextMotionUnit::Char: return "Char";
    }
    return "?";
}

std::string to_debug_string(const TextMotionStep& step) {
    return DebugStruct("TextMotionStep")
        .field("effect", debug_name(step.effect))
        .field("unit", debug_name(step.unit))
        .field("duration", types::to_debug_string(step.duration))
        .finish();
}

std::string to_debug_string(const TextMotion& motion) {
    return DebugStruct("TextMotion")
        .field("enter", types::to_debug_string(motion.enter))
        .field("emphasis", types::to_debug_string(motion.emphasis))
        .field("exit", types::to_debug_string(motion.exit))
        .finish();
}

std::ostream& operator<<(std::ostream& os, TextMotionEffect effect) {
    return os << debug_name(effect);
}
std::ostream& operator<<(std::ostream& os, TextMotionUnit unit) { return os << debug_name(unit); }
std::ostream& operator<<(std::ostream& os, const TextMotionStep& step) {
    return os << to_debug_string(step);
}
std::ostream& operator<<(std::ostream& os, const TextMotion& motion) {
    return os << to_debug_string(motion);
}

}  // namespace tavik::types::clip

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::clip::TextMotionStep);
TAVIK_JSON_INSTANTIATE(tavik::types::clip::TextMotion);
