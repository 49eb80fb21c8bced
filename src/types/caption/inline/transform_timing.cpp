#include "types/caption/inline/transform_timing.hpp"

#include <algorithm>
#include <cmath>

#include "types/caption/inline/blocks.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::types::caption::inline_tags {

bool has_ass_inline_transform(std::string_view text) {
    return any_block_token(text, [](std::string_view tag) {
        if (!tag.starts_with("t")) return false;
        std::string_view rest = tag.substr(1);
        while (const std::size_t n = unicode_space_at(rest, 0)) rest.remove_prefix(n);
        return rest.starts_with("(");
    });
}

bool is_transform_form(std::string_view token) {
    return parenthesized_argument(token, "t").has_value();
}

std::optional<TransformParts> split_transform(std::string_view token) {
    const auto inner = parenthesized_argument(token, "t");
    if (!inner) return std::nullopt;
    const std::size_t slash = inner->find('\\');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view parameters = trim_unicode_space(inner->substr(0, slash));
    while (parameters.ends_with(',')) parameters.remove_suffix(1);
    return TransformParts{trim_unicode_space(parameters), inner->substr(slash)};
}

std::optional<TransformParameters> parse_transform_parameters(std::string_view parameters) {
    if (parameters.empty()) return TransformParameters{};
    double numbers[3] = {};
    std::size_t count = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = parameters.find(',', from);
        const std::string_view piece = trim_unicode_space(
            parameters.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (count == 3) return std::nullopt;
        const auto value = parse_decimal(piece);
        if (!value || !std::isfinite(*value)) return std::nullopt;
        numbers[count++] = *value;
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    switch (count) {
        case 1: return TransformParameters{0, 0, numbers[0]};
        case 2: return TransformParameters{std::trunc(numbers[0]), std::trunc(numbers[1]), 1};
        default: return TransformParameters{std::trunc(numbers[0]), std::trunc(numbers[1]), numbers[2]};
    }
}

double transform_progress(const TransformParameters& timing, double at_ms, double duration_ms) {
    const double end = timing.t2 == 0 ? duration_ms : timing.t2;
    if (at_ms < timing.t1) return 0;
    if (at_ms >= end || end <= timing.t1) return 1;
    const double fraction = (at_ms - timing.t1) / (end - timing.t1);
    const double shaped = std::pow(fraction, timing.accel);
    if (!std::isfinite(shaped)) return fraction > 0 ? 1 : 0;
    return std::clamp(shaped, 0.0, 1.0);
}

}  // namespace tavik::types::caption::inline_tags
