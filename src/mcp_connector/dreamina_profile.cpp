#include "mcp_connector/dreamina_profile.hpp"

#include <algorithm>

#include "utils/text.hpp"

namespace tavik::mcp_connector {
std::expected<void, std::string> validate_profile(std::string_view name) {
    const bool ok = !name.empty() && name.size() <= 128 && utils::is_ascii_alnum(name.front()) &&
                    std::ranges::all_of(name, [](char c) { return utils::is_ascii_alnum(c) || c == '-' || c == '_'; });
    if (ok) return {};
    return std::unexpected(std::string("invalid Dreamina account profile"));
}

std::expected<ProfileLocation, std::string> ProfileLocation::make(std::string profile,
                                                                 std::filesystem::path state_dir) {
    if (auto valid = validate_profile(profile); !valid) return std::unexpected(valid.error());
    return ProfileLocation(std::move(profile), std::move(state_dir));
}

}  // namespace tavik::mcp_connector
