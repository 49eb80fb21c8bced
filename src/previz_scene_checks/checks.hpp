#pragma once
// The scene checks' shared steps. Every refusal is EditRejected whose text
// starts with the offending element's id and ": ", so the page can point at
// it; the first broken rule ends a check.

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavik::previz_scene::checks {

inline constexpr std::size_t kMaxIdLength = 64;
inline constexpr double kMaxCoordinate = 1000.0;  // metres from the origin

// Nothing when `test` holds, else EditRejected with `message`.
Result<void> check(bool test, std::string_view message);

// 1 to 64 ASCII letters, digits, "-" or "_", not in `seen`; added to it.
Result<void> check_id(std::string_view id, std::set<std::string>& seen);

// At least one time; the first finite and not below 0 (-0 passes), each
// later one finite and above the one before.
Result<void> check_times(std::string_view owner, std::span<const double> times);

// Every coordinate finite and within ±1000 m.
Result<void> check_point(std::string_view owner, std::span<const double> point);

}  // namespace tavik::previz_scene::checks
