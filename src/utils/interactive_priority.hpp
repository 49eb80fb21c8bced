#pragma once
// One process-wide switch: whether the preview may raise a monitor's render
// work to interactive priority. TAVIK_INTERACTIVE_PRIORITY set to exactly
// "0" turns it off; anything else (unset, empty, "00", "false") leaves it on.

#include <optional>
#include <string_view>

namespace tavik::utils::interactive_priority {

// Read once, on first use, and fixed for the life of the process.
bool enabled();

// The rule over one value of the variable (absent when unset).
bool enabled_for(std::optional<std::string_view> value);

}  // namespace tavik::utils::interactive_priority
