#pragma once
// Token lifetimes are whole seconds since the Unix epoch, from the system
// clock (tokens name wall-clock instants, so a monotonic clock cannot do).

#include <cstdint>

namespace tavik::subscription_runtime {

std::uint64_t unix_now_seconds();

}  // namespace tavik::subscription_runtime
