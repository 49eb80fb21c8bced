#pragma once
// The values a record, a resolver or a reader must never pass on.

#include <limits>

namespace tavik::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace tavik::test
