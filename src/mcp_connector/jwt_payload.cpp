#include "mcp_connector/jwt_payload.hpp"

#include <string>

#include "subscription_runtime/base64url.hpp"

namespace tavik::mcp_connector {

std::optional<nlohmann::json> jwt_payload(std::string_view token) {
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view payload = token.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));
    const auto bytes = subscription_runtime::base64url_decode(payload);
    if (!bytes) return std::nullopt;
    auto claims = tavik::json::parse_value(*bytes);
    if (!claims) return std::nullopt;
    return std::move(*claims);
}

}  // namespace tavik::mcp_connector
