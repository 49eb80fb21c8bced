#pragma once
// Byte-level scanning shared by the caption tag readers.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavik::types::caption {

// Without the white space caption tools put around tag values and fields.
constexpr std::string_view trim_space(std::string_view text) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

constexpr bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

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
