#include "creative_assets/safe_id.hpp"

#include <algorithm>

#include "utils/text.hpp"

namespace tavik::commands::creative_assets {

bool is_safe_stable_id(std::string_view id) {
    if (id.empty() || id.size() > 256 || !utils::is_ascii_alnum(id.front())) return false;
    return std::ranges::all_of(
        id, [](char c) { return utils::is_ascii_alnum(c) || c == '.' || c == '_' || c == ':' || c == '-'; });
}

std::expected<void, std::string> safe_id(std::string_view value, std::string_view label) {
    if (is_safe_stable_id(value)) return {};
    return std::unexpected(std::string(label) + " must be a safe stable ID");
}

}  // namespace tavik::commands::creative_assets
