#pragma once
// The top-level tags of an override block and the layout tags among them
// (\an, \a, \pos, \move, \org), of which only the first of each kind counts.
//
//   top_level_override_tokens("\\an8\\pos(10,20)\\t(\\pos(1,1))")
//       == {"an8", "pos(10,20)", "t(\\pos(1,1))"}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/caption/inline/placement.hpp"

namespace tavik::types::caption::inline_tags {

struct TokenRange {
    std::size_t start = 0;  // the byte after the backslash
    std::size_t end = 0;    // exclusive
    friend bool operator==(const TokenRange&, const TokenRange&) = default;
};

// Byte ranges of the tags after each backslash that stands outside all
// parentheses; empty tags ("\\\\", a trailing "\\") are listed too.
std::vector<TokenRange> top_level_override_token_ranges(std::string_view block);
// Their texts, trimmed.
std::vector<std::string_view> top_level_override_tokens(std::string_view block);

inline constexpr std::uint8_t kNoAlignment = 255;

// The layout state of one caption text while its tags are applied.
struct InlineLayout {
    std::optional<std::pair<double, double>> origin;
    std::optional<AssPlacement> placement;
    // An index of AssAlignment (keypad order), or kNoAlignment.
    std::uint8_t alignment = kNoAlignment;
    bool alignment_seen = false;
    bool placement_seen = false;
    bool origin_seen = false;
    friend bool operator==(const InlineLayout&, const InlineLayout&) = default;
};

// True when `token` is a layout tag, whether or not it changed `layout`: a
// bad \an value still takes the line's one alignment tag, while a malformed
// \pos, \move or \org is no layout tag at all.
bool apply_layout_tag(std::string_view token, InlineLayout& layout);

}  // namespace tavik::types::caption::inline_tags
