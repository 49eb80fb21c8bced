#include "mcp_connector/oauth_token.hpp"

#include <fmt/format.h>

#include <chrono>

#include "mcp_connector/oauth.hpp"
#include "mcp_connector/provider_identity.hpp"
#include "server/http_client.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::oauth::TokenReply);

namespace tavik::mcp_connector::oauth {
namespace {

// The server's own words when it gives them, else the start of its body.
std::string refusal_detail(const std::string& text) {
    auto parsed = tavik::json::parse_value(text);
    if (parsed && parsed->is_object()) {
        const auto member = parsed->contains("error_description") ? parsed->find("error_description")
                                                                   : parsed->find("error");
        if (member != parsed->end() && member->is_string()) return member->get<std::string>();
    }
    return std::string(std::string_view(text).substr(0, utils::utf8_offset(text, 200)));
}

}  // namespace

runtime::Task<std::expected<TokenSet, std::string>> token_request(std::string token_endpoint,
                                                                  utils::FormPairs form) {
    if (!server::may_carry_bearer(token_endpoint)) {
        co_return std::unexpected("token request: refusing to send tokens in clear text to " + token_endpoint);
    }
    auto client = http();
    if (!client) co_return std::unexpected("token request: " + client.error());
    server::Request request;
    request.method = "POST";
    request.url = std::move(token_endpoint);
    request.headers.emplace_back("Accept", "application/json");
    request.json_body = utils::form_urlencode(form);
    request.body_content_type = "application/x-www-form-urlencoded";
    auto response = co_await runtime::spawn_blocking([&] { return client->send(request); });
    if (!response) co_return std::unexpected("token request: " + response.error());
    const std::string text = utils::lossy_utf8(response->body);
    if (response->status < 200 || response->status > 299) {
        co_return std::unexpected(
            fmt::format("token request refused (HTTP {}): {}", response->status, refusal_detail(text)));
    }
    auto reply = tavik::json::from_text<TokenReply>(text);
    if (!reply) co_return std::unexpected("token reply: " + reply.error().to_string());
    TokenSet tokens{.access_token = std::move(reply->access_token), .refresh_token = std::move(reply->refresh_token)};
    if (reply->expires_in) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        tokens.expires_at = now + *reply->expires_in;
    }
    if (reply->id_token) tokens.account = token_account(*reply->id_token);
    co_return tokens;
}

}  // namespace tavik::mcp_connector::oauth
