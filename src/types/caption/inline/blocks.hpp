#pragma once
// The override blocks of a caption text as the whole-line passes see them
// (fade, clip, wrap style, placement rewrites): raw text, escapes ignored,
// braces never nested.
//
//   for (auto b = next_override_block(text, 0); b; b = next_override_block(text, b->close + 1))
//       use(b->body);

#include <cstddef>
#include <optional>
#include <string_view>

#include "types/caption/inline/layout.hpp"

namespace tavik::types::caption::inline_tags {

struct OverrideBlock {
    std::size_t open = 0;   // the '{'
    std::size_t close = 0;  // the first '}' after it
    std::string_view body;  // strictly between the two
};

// The first block at or after `from`; none once a '{' has no '}' after it,
// so an unclosed block hides the rest of the line from these passes.
std::optional<OverrideBlock> next_override_block(std::string_view text, std::size_t from);

// Whether `test` holds for a top-level tag of some block, in text order.
template <class Test>
bool any_block_token(std::string_view text, Test test);

// Whether `token` is written as `<name>(…)`: the rest after the name, trimmed
// of ASCII white space, starts with '(' and ends with ')'. Gives the text
// between the parentheses.
std::optional<std::string_view> parenthesized_argument(std::string_view token,
                                                       std::string_view name);

template <class Test>
bool any_block_token(std::string_view text, Test test) {
    for (auto b = next_override_block(text, 0); b; b = next_override_block(text, b->close + 1)) {
        for (std::string_view tag : top_level_override_tokens(b->body)) {
            if (test(tag)) return true;
        }
    }
    return false;
}

}  // namespace tavik::types::caption::inline_tags
