#pragma once
// The values no record may store.

#include <limits>

namespace tavik::types {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace tavik::types
