#pragma once
// The "[scrub_diag]" diagnostics switch and number form shared by the gates,
// the allocator relief and frame rendering.

#include <chrono>
#include <string>

namespace tavik::mlt {

// True exactly when TAVIK_SCRUB_DIAG is "1"; read once per process.
bool scrub_diag_enabled();
// The rule above for one value of the variable (null when unset).
bool scrub_diag_value_enabled(const char* value);

// A duration in milliseconds with one decimal ("12.3").
std::string milliseconds_one_decimal(std::chrono::nanoseconds duration);

}  // namespace tavik::mlt
