#include "types/caption/inline/style/decorations.hpp"

#include <algorithm>

#include "types/caption/inline/style/override_tags.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::types::caption::inline_tags::style::decorations {

bool apply_number(std::string_view argument, float& target, bool allow_negative, float base) {
    argument = trim_unicode_space(argument);
    if (argument.empty()) {
        target = base;
        return true;
    }
    const auto n = parse_number_argument(argument);
    if (!n) return false;
    target = std::clamp(*n, allow_negative ? -1000.0F : 0.0F, 1000.0F);
    return true;
}

}  // namespace tavik::types::caption::inline_tags::style::decorations
