// Debug text of the mask records.

#include "types/mask.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types {

std::string to_debug_string(const BezierPoint& p) {
    return "BezierPoint { x: " + to_debug_string(p.x) + ", y: " + to_debug_string(p.y) +
           ", in_x: " + to_debug_string(p.in_x) + ", in_y: " + to_debug_string(p.in_y) +
           ", out_x: " + to_debug_string(p.out_x) + ", out_y: " + to_debug_string(p.out_y) + " }";
}

std::string to_debug_string(const MaskShape& s) {
    struct {
        std::string operator()(const mask_shape::Ellipse& e) const {
            return "Ellipse { center_x: " + to_debug_string(e.center_x) +
                   ", center_y: " + to_debug_string(e.center_y) +
                   ", radius_x: " + to_debug_string(e.radius_x) +
                   ", radius_y: " + to_debug_string(e.radius_y) + " }";
        }
        std::string operator()(const mask_shape::Rect& r) const {
            return "Rect { x: " + to_debug_string(r.x) + ", y: " + to_debug_string(r.y) +
                   ", width: " + to_debug_string(r.width) + ", height: " + to_debug_string(r.height) +
                   " }";
        }
        std::string operator()(const mask_shape::FreeForm& f) const {
            return "FreeForm { points: " + to_debug_string(f.points) +
                   ", closed: " + (f.closed ? "true" : "false") + " }";
        }
    } shape;
    return std::visit(shape, s);
}

std::string to_debug_string(MaskBlendMode m) { return debug_enum(m); }

std::string to_debug_string(const MaskParams& p) {
    return "MaskParams { feather: " + to_debug_string(p.feather) +
           ", expansion: " + to_debug_string(p.expansion) + ", opacity: " + to_debug_string(p.opacity) +
           ", inverted: " + (p.inverted ? "true" : "false") +
           ", blend_mode: " + to_debug_string(p.blend_mode) + " }";
}

std::string to_debug_string(const Mask& m) {
    return "Mask { id: " + m.id.to_string() + ", shape: " + to_debug_string(m.shape) +
           ", params: " + to_debug_string(m.params) +
           ", path_keyframes: " + to_debug_string(m.path_keyframes) + " }";
}

std::ostream& operator<<(std::ostream& os, const BezierPoint& p) { return os << to_debug_string(p); }
std::ostream& operator<<(std::ostream& os, const Mask& m) { return os << to_debug_string(m); }

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::BezierPoint);
TAVIK_JSON_INSTANTIATE(tavik::types::mask_shape::Ellipse);
TAVIK_JSON_INSTANTIATE(tavik::types::mask_shape::Rect);
TAVIK_JSON_INSTANTIATE(tavik::types::mask_shape::FreeForm);
TAVIK_JSON_INSTANTIATE(tavik::types::MaskShape);
TAVIK_JSON_INSTANTIATE(tavik::types::MaskParams);
TAVIK_JSON_INSTANTIATE(tavik::types::Mask);
