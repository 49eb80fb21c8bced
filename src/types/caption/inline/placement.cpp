#include "types/caption/inline/placement.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "types/caption/inline/blocks.hpp"
#include "types/caption/inline/layout.hpp"
#include "types/caption/text_scan.hpp"
#include "utils/text.hpp"

namespace tavik::types::caption::inline_tags {

namespace {

std::vector<std::string_view> split_commas(std::string_view body) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = body.find(',', from);
        out.push_back(body.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos) return out;
        from = comma + 1;
    }
}

struct FoundPlacement {
    AssPlacement placement;
    std::size_t token_start = 0;  // bytes of the trimmed token in the text
    std::size_t token_size = 0;
};

std::optional<FoundPlacement> find_first_placement(std::string_view text) {
    for (auto b = next_override_block(text, 0); b; b = next_override_block(text, b->close + 1)) {
        for (const TokenRange& r : top_level_override_token_ranges(b->body)) {
            const std::string_view raw = b->body.substr(r.start, r.end - r.start);
            const std::string_view token = utils::trim_ascii_space(raw);
            if (auto placement = parse_ass_placement(token)) {
                const std::size_t lead = static_cast<std::size_t>(token.data() - raw.data());
                return FoundPlacement{std::move(*placement), b->open + 1 + r.start + lead,
                                      token.size()};
            }
        }
    }
    return std::nullopt;
}

std::string replace_token(std::string_view text, const FoundPlacement& found,
                          std::string_view replacement) {
    std::string out;
    out.reserve(text.size() + replacement.size());
    out.append(text.substr(0, found.token_start));
    out.append(replacement);
    out.append(text.substr(found.token_start + found.token_size));
    return out;
}

std::string pos_token(double x, double y) {
    return "pos(" + format_ass_coordinate(x) + "," + format_ass_coordinate(y) + ")";
}

bool all_finite(std::initializer_list<double> values) {
    return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}

}  // namespace

std::optional<std::vector<std::string_view>> parenthesized_fields(std::string_view token,
                                                                  std::string_view name) {
    const auto body = parenthesized_argument(token, name);
    if (!body) return std::nullopt;
    std::vector<std::string_view> fields = split_commas(*body);
    for (std::string_view& f : fields) {
        f = utils::trim_ascii_space(f);
        if (f.empty()) return std::nullopt;
    }
    return fields;
}

std::optional<double> parse_finite(std::string_view text) {
    const auto value = parse_decimal(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<double> parse_integer(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > std::int64_t{1} << 31) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<double>(value);
}

std::optional<AssPlacement> parse_ass_placement(std::string_view token) {
    if (const auto fields = parenthesized_fields(token, "pos")) {
        if (fields->size() != 2) return std::nullopt;
        const auto x = parse_finite((*fields)[0]);
        const auto y = parse_finite((*fields)[1]);
        if (!x || !y) return std::nullopt;
        return AssPos{*x, *y};
    }
    const auto fields = parenthesized_fields(token, "move");
    if (!fields || (fields->size() != 4 && fields->size() != 6)) return std::nullopt;
    AssMove move;
    if (fields->size() == 6) {
        const auto t1 = parse_integer((*fields)[4]);
        const auto t2 = parse_integer((*fields)[5]);
        if (!t1 || !t2) return std::nullopt;
        move.times = std::pair{*t1, *t2};
    }
    std::array<double*, 4> coordinates{&move.x1, &move.y1, &move.x2, &move.y2};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto v = parse_finite((*fields)[i]);
        if (!v) return std::nullopt;
        *coordinates[i] = *v;
    }
    return move;
}

std::string format_ass_coordinate(double value) {
    // Room for the 309 integer digits of the largest double and six decimals.
    std::array<char, 400> buffer{};
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6);
    std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
    if (text.find('.') != std::string::npos) {
        while (text.ends_with('0')) text.pop_back();
        if (text.ends_with('.')) text.pop_back();
    }
    if (text == "-0") return "0";
    return text;
}

std::optional<std::string> rewrite_first_ass_position(std::string_view text, double x, double y) {
    if (text.empty() || !all_finite({x, y})) return std::nullopt;
    const auto found = find_first_placement(text);
    if (!found || !std::holds_alternative<AssPos>(found->placement)) return std::nullopt;
    return replace_token(text, *found, pos_token(x, y));
}

std::optional<std::string> rewrite_first_ass_placement_at(std::string_view text, double x,
                                                          double y, double time, double duration) {
    if (text.empty() || !all_finite({x, y, time, duration})) return std::nullopt;
    const auto found = find_first_placement(text);
    if (!found) return std::nullopt;
    if (std::holds_alternative<AssPos>(found->placement)) {
        return replace_token(text, *found, pos_token(x, y));
    }
    const AssMove& move = std::get<AssMove>(found->placement);
    double start = 0;
    double end = duration * 1000.0;
    if (move.times) {
        const auto [lo, hi] = std::minmax(move.times->first, move.times->second);
        if (!(lo <= 0 && hi <= 0)) {
            start = lo;
            end = hi;
        }
    }
    const double now = time * 1000.0;
    double cx = 0;
    double cy = 0;
    if (now <= start) {
        cx = move.x1;
        cy = move.y1;
    } else if (now >= end || end - start < 0x1p-52) {
        cx = move.x2;
        cy = move.y2;
    } else {
        const double p = (now - start) / (end - start);
        cx = move.x1 + (move.x2 - move.x1) * p;
        cy = move.y1 + (move.y2 - move.y1) * p;
    }
    const double dx = x - cx;
    const double dy = y - cy;
    const std::array<double, 4> moved{move.x1 + dx, move.y1 + dy, move.x2 + dx, move.y2 + dy};
    // A shift that overflows would write "inf" into the script.
    if (!std::ranges::all_of(moved, [](double v) { return std::isfinite(v); })) return std::nullopt;
    std::string token = "move(";
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) token += ',';
        token += format_ass_coordinate(moved[i]);
    }
    // Times are kept exactly as written, spaces included.
    const std::string_view token_text = text.substr(found->token_start, found->token_size);
    const auto raw = split_commas(*parenthesized_argument(token_text, "move"));
    for (std::size_t i = 4; i < raw.size(); ++i) {
        token += ',';
        token += raw[i];
    }
    token += ')';
    return replace_token(text, *found, token);
}

}  // namespace tavik::types::caption::inline_tags
