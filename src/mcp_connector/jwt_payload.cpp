#include "mcp_connector/jwt_payload.hpp"

#include <string>

#include "utils/base64.hpp"

namespace tavik::mcp_connector {
namespace {

// Base64url without padding (RFC 4648 §5), canonical: translated to the
// padded standard alphabet, whose strict reader refuses stray bits.
std::optional<std::string> base64url_decode(std::string_view text) {
    if (text.find_first_of("+/=") != std::string_view::npos || text.size() % 4 == 1) return std::nullopt;
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    standard.append((4 - standard.size() % 4) % 4, '=');
    auto bytes = utils::base64_decode_strict(standard);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::optional<nlohmann::json> jwt_payload(std::string_view token) {
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view payload = token.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));
    const auto bytes = base64url_decode(payload);
    if (!bytes) return std::nullopt;
    auto claims = tavik::json::parse_value(*bytes);
    if (!claims) return std::nullopt;
    return std::move(*claims);
}

}  // namespace tavik::mcp_connector
