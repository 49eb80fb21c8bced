#pragma once
// Which tags rotate in the text plane: \frz<n> and the short \fr<n>.
//
//   rotation_value("frz45") == "45";  rotation_value("fr-5") == "-5";
//   rotation_value("frx45") == none;  rotation_value("fr") == ""

#include <optional>
#include <string_view>

namespace tavik::types::caption::inline_tags::style::transform {

// The argument text of a z-rotation tag, none for any other tag.
std::optional<std::string_view> rotation_value(std::string_view tag);

}  // namespace tavik::types::caption::inline_tags::style::transform
