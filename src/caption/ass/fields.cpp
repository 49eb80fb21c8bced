#include "caption/ass/fields.hpp"

#include <charconv>
#include <cmath>

#include "caption/scan.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::caption::ass {

using types::caption::trim_unicode_space;

std::string normalize_column(std::string_view name) {
    std::string key;
    for (const char c : trim_unicode_space(name)) {
        if (c == ' ') continue;
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return key;
}

Columns columns_of(std::string_view format_value) {
    Columns columns;
    for (const std::string_view name : split_all(format_value, ",")) {
        columns.push_back(normalize_column(name));
    }
    return columns;
}

Columns standard_style_format() { return columns_of(kStyleFormatLine.substr(7)); }
Columns standard_event_format() { return columns_of(kEventFormatLine.substr(7)); }

std::vector<std::string_view> split_ass_fields(std::string_view value, std::size_t count) {
    std::vector<std::string_view> fields;
    fields.reserve(count);
    while (count > 0) {
        const std::size_t comma = count == 1 ? std::string_view::npos : value.find(',');
        fields.push_back(trim_unicode_space(value.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
        --count;
    }
    return fields;
}

std::string_view trim_prefix_value(std::string_view line) {
    const std::size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view{}
                                           : trim_unicode_space(line.substr(colon + 1));
}

std::string_view field(const Columns& columns, const std::vector<std::string_view>& fields,
                       std::string_view key) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == key) return i < fields.size() ? fields[i] : std::string_view{};
    }
    return {};
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
    return caption::parse_i32(trim_unicode_space(text));
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    return caption::parse_u32(trim_unicode_space(text));
}

std::optional<float> parse_f32(std::string_view text) {
    text = trim_unicode_space(text);
    const auto wide = types::caption::parse_decimal(text);
    if (!wide) return std::nullopt;
    if (text.starts_with('+')) text.remove_prefix(1);
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too small for a float reads as the nearest one (zero or a
        // subnormal); too large does not read.
        if (!(std::fabs(*wide) < 1)) return std::nullopt;
        value = static_cast<float>(*wide);
    } else if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::string format_ass_float(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return ec == std::errc{} ? std::string(buffer, end) : std::string();
}

}  // namespace tavik::caption::ass
