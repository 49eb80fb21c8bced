// Debug text of the transform records and the readers of their animatable
// parts.

#include "types/spatial/transform.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/animation_read.hpp"

namespace tavik::types {
std::string to_debug_string(const Position& p) {
    return "Position { x: " + to_debug_string(p.x) + ", y: " + to_debug_string(p.y) + " }";
}

std::string to_debug_string(const Scale& s) {
    return "Scale { width: " + to_debug_string(s.width) + ", height: " + to_debug_string(s.height) +
           " }";
}

std::string to_debug_string(const CropRect& c) {
    return "CropRect { x: " + to_debug_string(c.x) + ", y: " + to_debug_string(c.y) +
           ", width: " + to_debug_string(c.width) + ", height: " + to_debug_string(c.height) + " }";
}

std::string to_debug_string(const SpatialOps& s) {
    return "SpatialOps { position: " + to_debug_string(s.position) +
           ", scale: " + to_debug_string(s.scale) + ", rotation: " + to_debug_string(s.rotation) +
           ", anchor: " + to_debug_string(s.anchor) + ", crop: " + to_debug_string(s.crop) + " }";
}

std::ostream& operator<<(std::ostream& os, const Position& p) { return os << to_debug_string(p); }
std::ostream& operator<<(std::ostream& os, const Scale& s) { return os << to_debug_string(s); }
std::ostream& operator<<(std::ostream& os, const CropRect& c) { return os << to_debug_string(c); }
std::ostream& operator<<(std::ostream& os, const SpatialOps& s) { return os << to_debug_string(s); }

}  // namespace tavik::types

template struct tavik::json::Codec<tavik::types::AnimatableValue<tavik::types::Position>>;
template struct tavik::json::Codec<tavik::types::AnimatableValue<tavik::types::Scale>>;
template struct tavik::json::Codec<tavik::types::AnimatableValue<tavik::types::CropRect>>;

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::Position);
TAVIK_JSON_INSTANTIATE(tavik::types::Scale);
TAVIK_JSON_INSTANTIATE(tavik::types::CropRect);
TAVIK_JSON_INSTANTIATE(tavik::types::SpatialOps);
