#include "taviklang/parser/value_readers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "taviklang/parser/letter.hpp"
#include "taviklang/parser/number_text.hpp"
#include "utils/exact_fraction.hpp"
#include "utils/json/json_error.hpp"

namespace taviklang::parser {
namespace {

using error::TavikError;

std::unexpected<TavikError> fail(std::string_view message, std::string_view offending) {
    std::string text(message);
    text += offending;
    return std::unexpected(TavikError::parse(std::move(text)));
}

// Readers are handed a node with its value as first child; one without is a
// caller's bug that no document can cause.
ParseNode value_of(const ParseNode& node) {
    const std::optional<ParseNode> value = node.first_child();
    if (!value) {
        std::fprintf(stderr, "value reader given a %.*s node without a value\n",
                     static_cast<int>(node.rule_name().size()), node.rule_name().data());
        std::abort();
    }
    return *value;
}

ValueResult<double> number_text(std::string_view text) {
    if (const std::optional<double> value = text_to_f64(text)) return *value;
    return fail("Invalid number: ", text);
}

// Splits at every `separator`; only an exact number of parts is wanted, so
// counting stops one past it.
template <std::size_t N>
bool split_exactly(std::string_view text, std::string_view separator,
                   std::array<std::string_view, N>& parts) {
    std::size_t count = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        if (count == N) return false;
        parts[count++] = text.substr(from, at == std::string_view::npos ? at : at - from);
        if (at == std::string_view::npos) return count == N;
        from = at + separator.size();
    }
}

ValueResult<ast::Duration> frame_duration(std::string_view text) {
    std::array<std::string_view, 2> parts;
    if (!split_exactly(text, "f@", parts)) return fail("Invalid frame duration: ", text);
    const std::optional<std::uint32_t> frames = text_to_u32(parts[0]);
    if (!frames) return fail("Invalid frame count: ", parts[0]);
    const std::optional<double> fps = text_to_f64(parts[1]);
    if (!fps) return fail("Invalid fps: ", parts[1]);
    // NaN is not <= 0 and passes on to the tick grid, where it gives 0.
    if (*fps <= 0) return fail("fps must be > 0: ", tavik::json::display_float(*fps));
    return ast::Duration::from_frames(*frames, *fps);
}

ValueResult<ast::Duration> timecode_duration(std::string_view text) {
    std::array<std::string_view, 2> clock_and_rate;
    if (!split_exactly(text, "@", clock_and_rate)) return fail("Invalid timecode: ", text);
    const std::optional<double> fps = text_to_f64(clock_and_rate[1]);
    if (!fps) return fail("Invalid timecode fps: ", clock_and_rate[1]);
    std::array<std::string_view, 4> fields;
    if (!split_exactly(clock_and_rate[0], ":", fields)) return fail("Invalid timecode: ", text);
    static constexpr std::array<std::string_view, 4> kFieldErrors = {
        "Invalid timecode hours: ", "Invalid timecode minutes: ", "Invalid timecode seconds: ",
        "Invalid timecode frames: "};
    std::array<std::uint32_t, 4> values{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::optional<std::uint32_t> value = text_to_u32(fields[i]);
        if (!value) return fail(kFieldErrors[i], fields[i]);
        values[i] = *value;
    }
    return ast::Duration::from_screen_timecode(values[0], values[1], values[2], values[3], *fps);
}

// "2.5" as 5/2 exactly, up to nine decimals and while the numerator fits 64
// bits; nothing when the text is not such a decimal.
std::optional<ast::Duration> exact_decimal_seconds(std::string_view number) {
    const std::size_t point = number.find('.');
    const std::string_view whole = number.substr(0, point);
    const std::string_view fraction = number.substr(point + 1);
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
    std::int64_t denominator = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) denominator *= 10;
    std::int64_t whole_value = 0;
    if (whole == "+") return std::nullopt;
    if (!whole.empty() && whole != "-") {
        const std::optional<std::int64_t> value = text_to_i64(whole);
        if (!value) return std::nullopt;
        whole_value = *value;
    }
    const std::optional<std::int64_t> fraction_value = text_to_i64(fraction);
    if (!fraction_value) return std::nullopt;
    // 128 bits: the magnitude of the most negative whole part and its product
    // with the denominator both leave the 64-bit range, and then the decimal
    // does not fit.
    using tavik::utils::exact_fraction::Int128;
    const Int128 magnitude = whole_value < 0 ? -static_cast<Int128>(whole_value) : whole_value;
    const Int128 numerator = magnitude * denominator + *fraction_value;
    if (numerator > INT64_MAX || numerator < INT64_MIN) return std::nullopt;
    // The sign comes from the text, so "-0.5" keeps it with a zero whole part.
    const auto signed_numerator =
        static_cast<std::int64_t>(number.starts_with('-') ? -numerator : numerator);
    return ast::Duration::from_rational(signed_numerator, static_cast<std::uint32_t>(denominator));
}

ValueResult<ast::Duration> seconds_duration(std::string_view text) {
    std::string_view number = text;
    while (number.ends_with('s')) number.remove_suffix(1);
    if (number.find('.') != std::string_view::npos) {
        if (const std::optional<ast::Duration> exact = exact_decimal_seconds(number)) return *exact;
    } else if (const std::optional<std::int64_t> whole = text_to_i64(number)) {
        return ast::Duration::from_rational(*whole, 1);
    }
    const std::optional<double> seconds = text_to_f64(number);
    if (!seconds) return fail("Invalid duration: ", number);
    return ast::Duration::from_secs(*seconds);
}

std::string unescaped_if_string(const ParseNode& value) {
    return value.rule() == Rule::string ? parse_string(value.text()) : std::string(value.text());
}

}  // namespace

std::string parse_string(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) break;
        switch (text[i]) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            // Any other escaped character stands for itself, all of its
            // bytes copied by the loop as it goes on.
            default: out += text[i]; break;
        }
    }
    return out;
}

ValueResult<double> parse_percentage_value(std::string_view text) {
    while (text.ends_with('%')) text.remove_suffix(1);
    if (const std::optional<double> value = text_to_f64(text)) return *value;
    return fail("Invalid percentage: ", text);
}

ValueResult<ast::Duration> parse_duration_value(std::string_view text) {
    if (text.find("f@") != std::string_view::npos) return frame_duration(text);
    if (text.find('@') != std::string_view::npos && std::count(text.begin(), text.end(), ':') == 3) {
        return timecode_duration(text);
    }
    return seconds_duration(text);
}

std::string get_string(const ParseNode& node) { return unescaped_if_string(value_of(node)); }

std::string parse_ident_or_string_pair(const ParseNode& node) {
    if (node.rule() == Rule::legacy_header_name) {
        return std::string(trim_white_space(node.text()));
    }
    return unescaped_if_string(node);
}

std::string get_ident_or_string(const ParseNode& node) {
    return parse_ident_or_string_pair(value_of(node));
}

std::string parse_asset_ref_pair(const ParseNode& node) {
    return parse_ident_or_string_pair(value_of(node));
}

std::string get_asset_ref(const ParseNode& node) {
    const ParseNode value = value_of(node);
    switch (value.rule()) {
        case Rule::string:
        case Rule::ident: return unescaped_if_string(value);
        case Rule::asset_ref: return parse_asset_ref_pair(value);
        default: {
            std::string_view text = value.text();
            while (text.starts_with('@')) text.remove_prefix(1);
            return std::string(text);
        }
    }
}

std::vector<std::string> get_string_array(const ParseNode& node) {
    const ParseNode value = value_of(node);
    std::vector<std::string> items;
    if (value.rule() != Rule::array) return items;
    for (const ParseNode item : value.children()) {
        if (item.rule() != Rule::array_item) continue;
        items.push_back(unescaped_if_string(value_of(item)));
    }
    return items;
}

std::vector<std::string> get_string_or_array(const ParseNode& node) {
    const ParseNode value = value_of(node);
    if (value.rule() == Rule::array) return get_string_array(node);
    return {unescaped_if_string(value)};
}

bool get_bool(const ParseNode& node) { return value_of(node).text() == "true"; }

ValueResult<double> get_number_as_f64(const ParseNode& node) {
    return number_text(value_of(node).text());
}

ValueResult<std::uint32_t> get_number_as_u32(const ParseNode& node) {
    const ValueResult<double> value = get_number_as_f64(node);
    if (!value) return std::unexpected(value.error());
    if (std::isnan(*value) || *value <= 0) return 0u;
    if (*value >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(*value);
}

ValueResult<std::vector<double>> get_number_array_values(const ParseNode& node) {
    const ParseNode value = value_of(node);
    std::vector<double> numbers;
    if (value.rule() != Rule::number_array) return numbers;
    for (const ParseNode number : value.children()) {
        if (number.rule() != Rule::number) continue;
        ValueResult<double> read = number_text(number.text());
        if (!read) return std::unexpected(std::move(read.error()));
        numbers.push_back(*read);
    }
    return numbers;
}

ValueResult<ast::DimensionValue> get_dimension_value(const ParseNode& node) {
    const ParseNode value = value_of(node);
    const bool percent = value.rule() == Rule::percentage;
    const ValueResult<double> number =
        percent ? parse_percentage_value(value.text()) : number_text(value.text());
    if (!number) return std::unexpected(number.error());
    return percent ? ast::DimensionValue::percent(*number) : ast::DimensionValue::px(*number);
}

ValueResult<ast::Duration> get_duration(const ParseNode& node) {
    return parse_duration_value(value_of(node).text());
}

}  // namespace taviklang::parser
