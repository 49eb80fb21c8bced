#include "mcp_connector/oauth_session.hpp"

#include "mcp_connector/jwt_payload.hpp"
#include "utils/form_urlencoded.hpp"
#include "utils/url.hpp"

namespace tavik::mcp_connector::oauth_session {

std::expected<std::string, std::string> logout_url(std::string_view end_session_endpoint, std::string_view client_id,
                                                   std::string_view post_logout_redirect_uri, std::string_view state) {
    auto url = utils::parse_url(end_session_endpoint);
    if (!url || url->opaque) return std::unexpected(std::string("invalid logout endpoint"));
    const std::string pairs = utils::form_urlencode({{"client_id", std::string(client_id)},
                                                     {"post_logout_redirect_uri", std::string(post_logout_redirect_uri)},
                                                     {"state", std::string(state)}});
    url->query = url->query && !url->query->empty() ? *url->query + "&" + pairs : pairs;
    return url->href();
}

bool offline_refresh(const std::optional<std::string>& refresh_token) {
    if (!refresh_token) return false;
    const auto claims = jwt_payload(*refresh_token);
    if (!claims || !claims->is_object()) return false;
    const auto typ = claims->find("typ");
    return typ != claims->end() && typ->is_string() && typ->get_ref<const std::string&>() == "Offline";
}

}  // namespace tavik::mcp_connector::oauth_session
