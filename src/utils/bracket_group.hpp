#pragma once
// Where a bracketed JSON-like group ends in a longer text: the "{" or "["
// at the start, the matching close, brackets inside double-quoted strings
// (with backslash escapes) skipped. For pulling one value out of a page or
// a reply that has other text around it, before a real reader parses it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavik::utils {

struct BracketGroupRules {
    // True: a close must be of the kind of the innermost open bracket, and
    // a mismatch ends the search with nothing. False: any close closes the
    // innermost open bracket (the reader that follows refuses a mismatch).
    bool match_kinds = true;
    // More open brackets at once than this gives nothing; none: no limit.
    std::optional<std::size_t> max_depth;
};

// One past the bracket that closes the group opening at `start`, or nothing
// when `start` holds no "{" or "[", the text ends first, or a rule fails.
std::optional<std::size_t> bracket_group_end(std::string_view text, std::size_t start,
                                             const BracketGroupRules& rules = {});

}  // namespace tavik::utils
