#include "types/caption/inline/layout.hpp"

#include <charconv>
#include <limits>

#include "types/caption/alignment.hpp"
#include "types/caption/text_scan.hpp"
#include "utils/text.hpp"

namespace tavik::types::caption::inline_tags {

std::vector<TokenRange> top_level_override_token_ranges(std::string_view block) {
    std::vector<std::size_t> starts;
    std::uint32_t depth = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const char c = block[i];
        if (c == '(') {
            if (depth != std::numeric_limits<std::uint32_t>::max()) ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (c == '\\' && depth == 0) {
            starts.push_back(i + 1);
        }
    }
    std::vector<TokenRange> ranges;
    ranges.reserve(starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // The next token's backslash ends this one.
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 1 : block.size();
        ranges.push_back({starts[k], end});
    }
    return ranges;
}

std::vector<std::string_view> top_level_override_tokens(std::string_view block) {
    std::vector<std::string_view> tokens;
    for (const TokenRange& r : top_level_override_token_ranges(block)) {
        tokens.push_back(utils::trim_ascii_space(block.substr(r.start, r.end - r.start)));
    }
    return tokens;
}

namespace {

// An unsigned 8-bit decimal: optional "+", digits, at most 255.
std::optional<std::uint8_t> parse_u8(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::uint8_t index_of(std::optional<AssAlignment> alignment) {
    return alignment ? static_cast<std::uint8_t>(*alignment) : kNoAlignment;
}

}  // namespace

bool apply_layout_tag(std::string_view token, InlineLayout& layout) {
    const bool numpad = token.starts_with("an");
    if (numpad || (token.starts_with("a") && !token.starts_with("alpha"))) {
        if (layout.alignment_seen) return true;
        layout.alignment_seen = true;
        const auto n = parse_u8(utils::trim_ascii_space(token.substr(numpad ? 2 : 1)));
        if (!n) {
            layout.alignment = kNoAlignment;
        } else {
            layout.alignment = index_of(numpad ? alignment_from_ass_number(*n)
                                               : alignment_from_legacy_number(*n));
        }
        return true;
    }
    if (auto placement = parse_ass_placement(token)) {
        if (!layout.placement_seen) layout.placement = std::move(*placement);
        layout.placement_seen = true;
        return true;
    }
    if (const auto fields = parenthesized_fields(token, "org"); fields && fields->size() == 2) {
        const auto x = parse_finite((*fields)[0]);
        const auto y = parse_finite((*fields)[1]);
        if (x && y) {
            if (!layout.origin_seen) layout.origin = std::pair{*x, *y};
            layout.origin_seen = true;
            return true;
        }
    }
    return false;
}

}  // namespace tavik::types::caption::inline_tags
