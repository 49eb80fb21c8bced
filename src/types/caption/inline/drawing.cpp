#include "types/caption/inline/drawing.hpp"

#include <algorithm>
#include <limits>

#include "types/caption/text_scan.hpp"
#include "utils/saturating_cast.hpp"

namespace tavik::types::caption::inline_tags {

namespace {

// The argument of a drawing tag: leading white space and one '(' skipped; a
// closing ')' stays and simply ends the number.
std::string_view drawing_argument(std::string_view rest) {
    while (const std::size_t n = unicode_space_at(rest, 0)) rest.remove_prefix(n);
    if (!rest.empty() && rest.front() == '(') rest.remove_prefix(1);
    return rest;
}

std::int32_t baseline_offset_value(std::string_view argument) {
    const std::size_t length = leading_decimal_length(argument);
    if (length == 0) return 0;
    const auto value = parse_decimal(argument.substr(0, length));
    return value ? utils::truncate_saturating<std::int32_t>(*value) : 0;
}

std::int32_t level_value(std::string_view argument) {
    bool negative = false;
    if (!argument.empty() && (argument.front() == '+' || argument.front() == '-')) {
        negative = argument.front() == '-';
        argument.remove_prefix(1);
    }
    std::int64_t value = 0;
    for (char c : argument) {
        if (!is_digit(c)) break;
        value = std::min<std::int64_t>(value * 10 + (c - '0'), std::numeric_limits<std::int32_t>::max());
    }
    return negative ? 0 : static_cast<std::int32_t>(value);
}

}  // namespace

bool apply_drawing_tag(std::string_view tag, DrawingTagState& state) {
    if (tag.starts_with("pbo")) {
        state.baseline_offset = baseline_offset_value(drawing_argument(tag.substr(3)));
        return true;
    }
    if (!tag.starts_with("p") || tag.starts_with("pos")) return false;
    state.scale = level_value(drawing_argument(tag.substr(1)));
    return true;
}

}  // namespace tavik::types::caption::inline_tags
