#include "types/clip/responsive_pin.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types::clip {

std::string to_debug_string(const ResponsivePinReference& r) {
    return DebugStruct("ResponsivePinReference")
        .field("child_center_x", types::to_debug_string(r.child_center_x))
        .field("child_center_y", types::to_debug_string(r.child_center_y))
        .field("child_width", types::to_debug_string(r.child_width))
        .field("child_height", types::to_debug_string(r.child_height))
        .field("parent_center_x", types::to_debug_string(r.parent_center_x))
        .field("parent_center_y", types::to_debug_string(r.parent_center_y))
        .field("parent_width", types::to_debug_string(r.parent_width))
        .field("parent_height", types::to_debug_string(r.parent_height))
        .field("parent_scale_x", types::to_debug_string(r.parent_scale_x))
        .field("parent_scale_y", types::to_debug_string(r.parent_scale_y))
        .field("parent_rotation_degrees", types::to_debug_string(r.parent_rotation_degrees))
        .finish();
}

std::string to_debug_string(const ResponsivePin& p) {
    return DebugStruct("ResponsivePin")
        .field("layer_id", debug_uuid(p.layer_id))
        .field("pin_to_layer_id", debug_uuid(p.pin_to_layer_id))
        .field("pin_top", debug_bool(p.pin_top))
        .field("pin_bottom", debug_bool(p.pin_bottom))
        .field("pin_left", debug_bool(p.pin_left))
        .field("pin_right", debug_bool(p.pin_right))
        .field("reference", types::to_debug_string(p.reference))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const ResponsivePinReference& reference) {
    return os << to_debug_string(reference);
}
std::ostream& operator<<(std::ostream& os, const ResponsivePin& pin) {
    return os << to_debug_string(pin);
}

}  // namespace tavik::types::clip

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::clip::ResponsivePinReference);
TAVIK_JSON_INSTANTIATE(tavik::types::clip::ResponsivePin);
