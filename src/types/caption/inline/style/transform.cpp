#include "types/caption/inline/style/transform.hpp"

namespace tavik::types::caption::inline_tags::style::transform {

std::optional<std::string_view> rotation_value(std::string_view tag) {
    if (tag.size() >= 3 && tag.starts_with("frz")) return tag.substr(3);
    if (!tag.starts_with("fr")) return std::nullopt;
    if (tag.size() == 2) return tag.substr(2);
    const char next = tag[2];
    if (next == '+' || next == '-' || next == '.' || (next >= '0' && next <= '9')) return tag.substr(2);
    return std::nullopt;
}

}  // namespace tavik::types::caption::inline_tags::style::transform
