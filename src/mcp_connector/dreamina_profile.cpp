#include "mcp_connector/dreamina_profile.hpp"

#include <algorithm>

namespace tavik::mcp_connector {
namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::expected<void, std::string> validate_profile(std::string_view name) {
    const bool ok = !name.empty() && name.size() <= 128 && alnum(name.front()) &&
                    std::ranges::all_of(name, [](char c) { return alnum(c) || c == '-' || c == '_'; });
    if (ok) return {};
    return std::unexpected(std::string("invalid Dreamina account profile"));
}

}  // namespace tavik::mcp_connector
