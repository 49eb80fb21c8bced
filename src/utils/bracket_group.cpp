#include "utils/bracket_group.hpp"

#include <string>

namespace tavik::utils {

std::optional<std::size_t> bracket_group_end(std::string_view text, std::size_t start,
                                             const BracketGroupRules& rules) {
    if (start >= text.size() || (text[start] != '{' && text[start] != '[')) return std::nullopt;
    // The closes still owed, innermost last; only their count matters when
    // kinds are not matched.
    std::string owed;
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (rules.max_depth && depth == *rules.max_depth) return std::nullopt;
            ++depth;
            if (rules.match_kinds) owed.push_back(c == '{' ? '}' : ']');
        } else if (c == '}' || c == ']') {
            if (rules.match_kinds) {
                if (owed.back() != c) return std::nullopt;
                owed.pop_back();
            }
            if (--depth == 0) return i + 1;
        }
    }
    return std::nullopt;
}

}  // namespace tavik::utils
