#include "types/caption/inline/wrap.hpp"

#include "types/caption/inline/blocks.hpp"
#include "types/caption/inline/layout.hpp"
#include "types/caption/inline/transform_timing.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::types::caption::inline_tags {

namespace {

// A \q argument: its leading signed integer decides; no number, or one
// beyond 64 bits, means style 0, and an out-of-range one the fallback.
std::uint8_t wrap_value(std::string_view argument, std::uint8_t fallback) {
    if (argument.empty()) return fallback;
    const auto value = leading_integer(argument);
    if (!value) return 0;
    return *value >= 0 && *value <= 3 ? static_cast<std::uint8_t>(*value) : fallback;
}

}  // namespace

void apply_tokens(std::string_view block, std::uint8_t fallback, std::uint8_t& out, int depth) {
    if (depth > kMaxTransformDepth) return;
    for (std::string_view token : top_level_override_tokens(block)) {
        if (token.empty()) continue;
        if (is_transform_form(token)) {
            const std::string_view inner = *parenthesized_argument(token, "t");
            const std::size_t slash = inner.find('\\');
            if (slash != std::string_view::npos) {
                apply_tokens(inner.substr(slash), fallback, out, depth + 1);
            }
            continue;
        }
        if (token.front() == 'q') out = wrap_value(trim_unicode_space(token.substr(1)), fallback);
    }
}

std::uint8_t resolve_ass_wrap_style(std::string_view text, std::uint8_t fallback) {
    std::uint8_t out = fallback;
    for (auto b = next_override_block(text, 0); b; b = next_override_block(text, b->close + 1)) {
        apply_tokens(b->body, fallback, out, 0);
    }
    return out;
}

}  // namespace tavik::types::caption::inline_tags
