#pragma once
// The plain solids a set piece may be on its own ("shape", with "axis" for a
// cylinder or cone lying on its side), before grouped solids are folded
// into pieces with parts.

#include "utils/json/json.hpp"

namespace tavik::previz_parts {

enum class Shape { Box, Cylinder, Cone, Sphere };
enum class Axis { X, Y, Z };

}  // namespace tavik::previz_parts

template <>
struct tavik::json::Codec<tavik::previz_parts::Shape> : tavik::json::Enum<tavik::previz_parts::Shape, "Shape"> {
    using S = tavik::previz_parts::Shape;
    static constexpr auto variants =
        names<S>({{S::Box, "box"}, {S::Cylinder, "cylinder"}, {S::Cone, "cone"}, {S::Sphere, "sphere"}});
};

template <>
struct tavik::json::Codec<tavik::previz_parts::Axis> : tavik::json::Enum<tavik::previz_parts::Axis, "Axis"> {
    using A = tavik::previz_parts::Axis;
    static constexpr auto variants = names<A>({{A::X, "x"}, {A::Y, "y"}, {A::Z, "z"}});
};
