#include "taviklang/parser/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace taviklang::parser {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    return text.size() == lower_word.size() &&
           std::equal(text.begin(), text.end(), lower_word.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// The shape of a decimal number, checked before conversion so that what
// from_chars would also take ("nan(…)", a leading "+") is refused or handled
// here. `magnitude` is the decimal exponent of the leading digit, enough to
// tell an overflow from an underflow when the value is out of range.
struct DecimalShape {
    bool valid = false;
    bool zero = true;
    long long magnitude = 0;
};

DecimalShape decimal_shape(std::string_view t) {
    DecimalShape shape;
    std::size_t i = 0;
    std::size_t digits = 0;
    long long leading = 0;  // decimal exponent of the first non-zero digit
    long long position = -1;  // exponent of the digit about to be read
    std::size_t integer_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++integer_digits, ++i;
    position = static_cast<long long>(integer_digits) - 1;
    for (std::size_t k = 0; k < integer_digits; ++k, --position) {
        if (shape.zero && t[k] != '0') shape.zero = false, leading = position;
    }
    digits += integer_digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) {
            if (shape.zero && t[i] != '0') shape.zero = false, leading = position;
            --position, ++digits, ++i;
        }
    }
    if (digits == 0) return shape;
    long long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
        std::size_t exponent_digits = 0;
        while (i < t.size() && is_digit(t[i])) {
            exponent = std::min<long long>(exponent * 10 + (t[i] - '0'), 1'000'000'000);
            ++exponent_digits, ++i;
        }
        if (exponent_digits == 0) return shape;
        if (negative) exponent = -exponent;
    }
    shape.valid = i == t.size();
    shape.magnitude = leading + exponent;
    return shape;
}

}  // namespace

std::optional<double> text_to_f64(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(body, "nan")) {
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    }
    const DecimalShape shape = decimal_shape(body);
    if (!shape.valid) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                           std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        value = shape.magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return sign * value;
}

std::optional<std::uint32_t> text_to_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> text_to_i64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
    // from_chars takes a "-" but not a "+".
    const std::string_view convert = text.front() == '-' ? text : digits;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(convert.data(), convert.data() + convert.size(), value);
    if (ec != std::errc() || end != convert.data() + convert.size()) return std::nullopt;
    return value;
}

}  // namespace taviklang::parser
