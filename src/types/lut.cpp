#include "types/lut.hpp"

#include <ostream>

namespace tavik::types {

std::string_view debug_name(LutDimension dimension) {
    return dimension == LutDimension::OneD ? "OneD" : "ThreeD";
}

std::ostream& operator<<(std::ostream& os, LutDimension dimension) {
    return os << debug_name(dimension);
}

}  // namespace tavik::types
