#pragma once
// Small text helpers shared by the graphic document modules.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavik::graphic_document::text {

// Unicode White_Space removed at both ends (UTF-8 aware).
std::string_view trim_unicode_space(std::string_view s);
// Length in bytes of the Unicode white space at the start / end.
std::size_t leading_unicode_space(std::string_view s);
std::size_t trailing_unicode_space(std::string_view s);

// A finite number in decimal notation (optional sign, fraction, exponent),
// the whole text, no blanks around it.
std::optional<double> parse_decimal(std::string_view s);

}  // namespace tavik::graphic_document::text
