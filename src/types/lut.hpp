#pragma once
// The dimension of a colour look-up table.

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace tavik::types {

enum class LutDimension : std::uint8_t { OneD, ThreeD };

// "OneD" or "ThreeD", as messages name them.
std::string_view debug_name(LutDimension dimension);
std::ostream& operator<<(std::ostream& os, LutDimension dimension);

}  // namespace tavik::types
