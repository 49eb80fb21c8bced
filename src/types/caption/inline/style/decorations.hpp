#pragma once
// The rule of the shadow distance tags (\shad, \xshad, \yshad).
//
//   float x = 0;
//   apply_number("-3", x, true, 2);    // x == -3
//   apply_number("2000", x, false, 2); // x == 1000
//   apply_number("", x, false, 2);     // x == 2 (the base value)

#include <string_view>

namespace tavik::types::caption::inline_tags::style::decorations {

// An empty argument restores `base`; a number is limited to -1000..1000, or
// 0..1000 without `allow_negative`; anything else returns false and leaves
// `target` alone.
bool apply_number(std::string_view argument, float& target, bool allow_negative, float base);

}  // namespace tavik::types::caption::inline_tags::style::decorations
