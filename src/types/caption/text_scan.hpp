#pragma once
// Byte-level scanning shared by the caption tag readers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "utils/text.hpp"

namespace tavik::types::caption {

using utils::unicode_space_at;

// An ASCII decimal digit.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: optional sign, digits with an optional point (".5" and
// "5." too), optional exponent; no blanks, no hexadecimal, no "inf"/"nan".
// Too large gives an infinity and too small a zero, as strtod does.
std::optional<double> parse_decimal(std::string_view text);
// The same grammar rounded once, straight to single precision.
std::optional<float> parse_decimal_f32(std::string_view text);

// Bytes of the longest decimal number at the start of `text`, in the
// grammar of `parse_decimal` (an exponent counts only when it has digits);
// 0 when the text does not start with one.
std::size_t leading_decimal_length(std::string_view text);

// The integer the text starts with: an optional sign as its first byte, then
// ASCII digits, anything after them ignored ("12ms" is 12). None without a
// digit, or when the value does not fit in 64 bits.
std::optional<std::int64_t> leading_integer(std::string_view text);

using utils::trim_unicode_space;

}  // namespace tavik::types::caption
