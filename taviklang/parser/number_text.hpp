#pragma once
// Conversions of whole texts to numbers, as the value readers apply them.
// Each accepts exactly the forms listed and nothing around them: no blanks,
// no digit separators, no hexadecimal.

#include <cstdint>
#include <optional>
#include <string_view>

namespace taviklang::parser {

// An optional sign, then a decimal number (digits with an optional point and
// fraction, at least one digit, an optional exponent) or one of inf,
// infinity, nan in any letter case. The nearest double: a value too large
// for a double becomes infinity, one too small zero.
std::optional<double> text_to_f64(std::string_view text);

// An optional "+" and ASCII digits, at most 4294967295.
std::optional<std::uint32_t> text_to_u32(std::string_view text);

// An optional "+" or "-" and ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> text_to_i64(std::string_view text);

}  // namespace taviklang::parser
