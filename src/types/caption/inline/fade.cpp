#include "types/caption/inline/fade.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "types/caption/inline/blocks.hpp"
#include "types/caption/inline/layout.hpp"
#include "types/caption/text_scan.hpp"
#include "utils/saturating_cast.hpp"

namespace tavik::types::caption::inline_tags {

namespace fade {

std::int32_t parse_ass_i32(std::string_view piece) {
    const std::int64_t value = leading_integer(trim_unicode_space(piece)).value_or(0);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace fade

namespace {

std::optional<AssFade> fade_of_tag(std::string_view tag) {
    std::optional<std::string_view> inner;
    if (tag.size() >= 4 && tag.starts_with("fade")) {
        inner = parenthesized_argument(tag, "fade");
    } else if (tag.size() >= 3 && tag.starts_with("fad")) {
        inner = parenthesized_argument(tag, "fad");
    }
    if (!inner) return std::nullopt;
    std::vector<std::int32_t> values;
    std::size_t from = 0;
    while (values.size() <= 7) {
        const std::size_t comma = inner->find(',', from);
        values.push_back(fade::parse_ass_i32(
            inner->substr(from, comma == std::string_view::npos ? comma : comma - from)));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (values.size() == 2) return AssFadeSimple{double(values[0]), double(values[1])};
    if (values.size() == 7) {
        return AssFadeComplex{values[0], values[1], values[2], double(values[3]),
                              double(values[4]), double(values[5]), double(values[6])};
    }
    return std::nullopt;
}

}  // namespace

std::optional<AssFade> find_ass_fade(std::string_view text) {
    for (auto b = next_override_block(text, 0); b; b = next_override_block(text, b->close + 1)) {
        for (std::string_view tag : top_level_override_tokens(b->body)) {
            if (auto fade = fade_of_tag(tag)) return fade;
        }
    }
    return std::nullopt;
}

std::int32_t fade_alpha_at(const AssFade& fade, double at_ms, double duration_ms) {
    AssFadeComplex c;
    if (const auto* simple = std::get_if<AssFadeSimple>(&fade)) {
        c = {255, 0, 255, 0, simple->fade_in_ms, duration_ms - simple->fade_out_ms, duration_ms};
    } else {
        c = std::get<AssFadeComplex>(fade);
    }
    const double a1 = c.alpha1;
    const double a2 = c.alpha2;
    const double a3 = c.alpha3;
    double alpha = a3;
    if (at_ms < c.t1_ms) {
        alpha = a1;
    } else if (at_ms < c.t2_ms) {
        alpha = a1 + (at_ms - c.t1_ms) / (c.t2_ms - c.t1_ms) * (a2 - a1);
    } else if (at_ms < c.t3_ms) {
        alpha = a2;
    } else if (at_ms < c.t4_ms) {
        alpha = a2 + (at_ms - c.t3_ms) / (c.t4_ms - c.t3_ms) * (a3 - a2);
    }
    return utils::truncate_saturating<std::int32_t>(alpha);
}

}  // namespace tavik::types::caption::inline_tags
