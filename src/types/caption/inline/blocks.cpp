#include "types/caption/inline/blocks.hpp"

#include "utils/text.hpp"

namespace tavik::types::caption::inline_tags {

std::optional<OverrideBlock> next_override_block(std::string_view text, std::size_t from) {
    if (from >= text.size()) return std::nullopt;
    const std::size_t open = text.find('{', from);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return OverrideBlock{open, close, text.substr(open + 1, close - open - 1)};
}

std::optional<std::string_view> parenthesized_argument(std::string_view token,
                                                       std::string_view name) {
    if (!token.starts_with(name)) return std::nullopt;
    const std::string_view rest = utils::trim_ascii_space(token.substr(name.size()));
    if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
    return rest.substr(1, rest.size() - 2);
}

}  // namespace tavik::types::caption::inline_tags
