#pragma once
// Byte-level scanning shared by the caption tag readers.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavik::types::caption {

// The byte length of the Unicode white space character (White_Space
// property) that starts at `at`, or 0.
std::size_t unicode_space_at(std::string_view text, std::size_t at);

// A decimal number: optional sign, digits with an optional point (".5" and
// "5." too), optional exponent; no blanks, no hexadecimal, no "inf"/"nan".
// Too large gives an infinity and too small a zero, as strtod does.
std::optional<double> parse_decimal(std::string_view text);

// Without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tavik::types::caption
