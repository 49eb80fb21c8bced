#include "mcp_connector/oauth.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "mcp_connector/client.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::oauth::ProtectedResource);
TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::oauth::AuthorizationServer);

namespace tavik::mcp_connector::oauth {
namespace {

bool visible_ascii(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte <= 126);
    });
}

struct OriginAndPath {
    std::string origin;
    std::string path;  // without trailing "/"
};

std::optional<OriginAndPath> origin_and_path(std::string_view url) {
    auto parsed = utils::parse_url(url);
    if (!parsed || !parsed->host) return std::nullopt;
    std::string origin = parsed->scheme + "://" + *parsed->host;
    if (parsed->port) origin += ":" + std::to_string(*parsed->port);
    std::string path = parsed->pathname();
    while (path.ends_with('/')) path.pop_back();
    return OriginAndPath{std::move(origin), std::move(path)};
}

std::string without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text);
}

// Codes and tokens go only where they cannot be read on the way, and the
// document must speak for the issuer it was fetched for.
bool trustworthy(const AuthorizationServer& server, std::string_view issuer_url) {
    if (server.issuer && without_trailing_slashes(*server.issuer) != without_trailing_slashes(issuer_url)) {
        return false;
    }
    const auto safe = [](const std::optional<std::string>& url) { return !url || server::may_carry_bearer(*url); };
    return safe(server.authorization_endpoint) && safe(server.token_endpoint) && safe(server.registration_endpoint) &&
           safe(server.end_session_endpoint);
}

template <class T>
std::optional<T> fetch_document(const server::HttpClient& client, const std::string& url) {
    server::Request request;
    request.url = url;
    auto response = client.send(request);
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;
    auto document = tavik::json::from_text<T>(response->body);
    if (!document) return std::nullopt;
    return std::move(*document);
}

std::string first_characters(std::string_view text, std::size_t count) {
    return std::string(text.substr(0, utils::utf8_offset(text, count)));
}

nlohmann::json registration_body(const Registration& registration) {
    nlohmann::json body = {
        {"client_name", "Tavik"},
        {"client_uri", registration.client_uri},
        {"redirect_uris", {registration.redirect_uri}},
        {"grant_types", {"authorization_code", "refresh_token"}},
        {"response_types", {"code"}},
        {"token_endpoint_auth_method", "none"},
        {"scope", registration.scope},
    };
    if (registration.post_logout_redirect_uri) {
        body["post_logout_redirect_uris"] = {*registration.post_logout_redirect_uri};
    }
    return body;
}

}  // namespace

std::expected<server::HttpClient, std::string> http() {
    server::HttpSettings settings;
    settings.user_agent = std::string(kConnectorUserAgent);
    settings.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kOAuthRequestLimit);
    return server::HttpClient::create(std::move(settings));
}

runtime::Task<std::expected<std::optional<std::string>, std::string>> probe(const server::HttpClient& client,
                                                                           std::string endpoint) {
    server::Request request;
    request.method = "POST";
    request.url = endpoint;
    request.headers.emplace_back("Accept", "application/json, text/event-stream");
    request.json_body = R"({"id":0,"jsonrpc":"2.0","method":"ping"})";
    auto response = co_await runtime::spawn_blocking([&] { return client.send(request); });
    if (!response) co_return std::unexpected(fmt::format("cannot reach {}: {}", endpoint, response.error()));
    auto challenge = response->header("WWW-Authenticate");
    if (challenge && !visible_ascii(*challenge)) challenge.reset();
    co_return challenge;
}

std::vector<std::string> resource_metadata_urls(std::string_view endpoint,
                                                const std::optional<std::string>& www_authenticate) {
    std::vector<std::string> urls;
    if (www_authenticate) {
        constexpr std::string_view marker = "resource_metadata=\"";
        if (const auto at = www_authenticate->find(marker); at != std::string::npos) {
            const auto start = at + marker.size();
            if (const auto end = www_authenticate->find('"', start); end != std::string::npos) {
                urls.push_back(www_authenticate->substr(start, end - start));
            }
        }
    }
    if (const auto parts = origin_and_path(endpoint)) {
        if (!parts->path.empty()) urls.push_back(parts->origin + "/.well-known/oauth-protected-resource" + parts->path);
        urls.push_back(parts->origin + "/.well-known/oauth-protected-resource");
    }
    urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
    return urls;
}

runtime::Task<std::optional<AuthorizationServer>> server_metadata(const server::HttpClient& client,
                                                                  std::string issuer_url) {
    const auto parts = origin_and_path(issuer_url);
    if (!parts) co_return std::nullopt;
    std::vector<std::string> candidates;
    if (!parts->path.empty()) {
        candidates.push_back(parts->origin + "/.well-known/oauth-authorization-server" + parts->path);
        candidates.push_back(parts->origin + "/.well-known/openid-configuration" + parts->path);
    }
    candidates.push_back(parts->origin + "/.well-known/oauth-authorization-server");
    candidates.push_back(parts->origin + "/.well-known/openid-configuration");
    for (const auto& url : candidates) {
        auto document =
            co_await runtime::spawn_blocking([&] { return fetch_document<AuthorizationServer>(client, url); });
        if (document && trustworthy(*document, issuer_url)) co_return document;
    }
    co_return std::nullopt;
}

runtime::Task<std::expected<AuthorizationServer, std::string>> discover(const server::HttpClient& client,
                                                                        std::string endpoint,
                                                                        std::optional<std::string> www_authenticate) {
    std::vector<std::string> issuers;
    for (const auto& url : resource_metadata_urls(endpoint, www_authenticate)) {
        auto resource = co_await runtime::spawn_blocking([&] { return fetch_document<ProtectedResource>(client, url); });
        if (resource) {
            issuers.insert(issuers.end(), resource->authorization_servers.begin(),
                           resource->authorization_servers.end());
        }
        if (!issuers.empty()) break;
    }
    if (const auto parts = origin_and_path(endpoint)) issuers.push_back(parts->origin);
    for (const auto& issuer : issuers) {
        auto server = co_await server_metadata(client, issuer);
        if (server && std::ranges::find(server->code_challenge_methods_supported, "S256") !=
                          server->code_challenge_methods_supported.end()) {
            co_return std::move(*server);
        }
    }
    co_return std::unexpected(fmt::format("{} does not publish an authorization server that supports PKCE", endpoint));
}

runtime::Task<std::expected<std::string, std::string>> register_session(const AuthorizationServer& server,
                                                                        Registration registration) {
    if (!server.registration_endpoint) {
        co_return std::unexpected(std::string("the authorization server does not register clients dynamically"));
    }
    auto client = http();
    if (!client) co_return std::unexpected("register: " + client.error());
    server::Request request;
    request.method = "POST";
    request.url = *server.registration_endpoint;
    auto body = tavik::json::to_text(registration_body(registration));
    if (!body) co_return std::unexpected("register: " + body.error().to_string());
    request.json_body = std::move(*body);
    auto response = co_await runtime::spawn_blocking([&] { return client->send(request); });
    if (!response) co_return std::unexpected("register: " + response.error());
    const std::string text = utils::lossy_utf8(response->body);
    if (response->status < 200 || response->status > 299) {
        co_return std::unexpected(
            fmt::format("client registration refused (HTTP {}): {}", response->status, first_characters(text, 300)));
    }
    auto reply = tavik::json::parse_value(text);
    if (!reply) co_return std::unexpected("registration reply: " + reply.error().to_string());
    const auto id = reply->is_object() ? reply->find("client_id") : reply->end();
    if (!reply->is_object() || id == reply->end() || !id->is_string()) {
        co_return std::unexpected(std::string("registration reply has no client_id"));
    }
    co_return id->get<std::string>();
}

runtime::Task<std::expected<std::string, std::string>> choose_client_id(const AuthorizationServer& server,
                                                                        Registration registration,
                                                                        bool switch_browser_account,
                                                                        std::string client_metadata_url) {
    if (!switch_browser_account) registration.post_logout_redirect_uri.reset();
    auto registered = co_await register_session(server, std::move(registration));
    if (registered || switch_browser_account) co_return registered;
    if (server.client_id_metadata_document_supported) co_return client_metadata_url;
    co_return registered;
}

}  // namespace tavik::mcp_connector::oauth
