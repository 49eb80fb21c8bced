#include "types/caption/text_scan.hpp"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <type_traits>

namespace tavik::types::caption {

namespace {

// The whole text is one number of `leading_decimal_length`'s grammar.
bool is_decimal_number(std::string_view text) {
    return !text.empty() && leading_decimal_length(text) == text.size();
}

}  // namespace

namespace {

template <class F>
std::optional<F> parse_decimal_as(std::string_view text) {
    if (!is_decimal_number(text)) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    F value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value unset; strtod in the C locale says
        // whether it overflowed or underflowed.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        const std::string copy(text);
        if constexpr (std::is_same_v<F, float>) {
            return strtof_l(copy.c_str(), nullptr, c_locale);
        } else {
            return strtod_l(copy.c_str(), nullptr, c_locale);
        }
    }
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) { return parse_decimal_as<double>(text); }

std::optional<float> parse_decimal_f32(std::string_view text) { return parse_decimal_as<float>(text); }

std::size_t leading_decimal_length(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const std::size_t mark = i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) i = mark;
    }
    return i;
}

std::optional<std::int64_t> leading_integer(std::string_view text) {
    std::size_t end = (!text.empty() && (text.front() == '+' || text.front() == '-')) ? 1 : 0;
    const std::size_t sign = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == sign) return std::nullopt;
    std::string_view digits = text.substr(0, end);
    // from_chars takes a minus but no plus.
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace tavik::types::caption
