#pragma once
// Finding out, from nothing but a connector's MCP endpoint, which OAuth 2.1
// authorization server protects it and getting a client id there: a probe
// of the endpoint, protected-resource metadata (RFC 9728),
// authorization-server metadata (RFC 8414, then OpenID Connect discovery)
// and dynamic client registration (RFC 7591), falling back to a client-id
// metadata document where the server accepts one. Nothing is cached: every
// sign-in discovers and registers anew.
//
// Metadata is only taken when it can be trusted with codes and tokens: an
// "issuer" that names another issuer than the one asked (RFC 8414 §3.3) or
// an endpoint that is neither https nor http to this machine makes that
// document unusable, and the next issuer is tried.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"
#include "server/http_client.hpp"
#include "utils/json/json.hpp"

namespace tavik::mcp_connector::oauth {

inline constexpr std::chrono::seconds kOAuthRequestLimit{30};

struct ProtectedResource {
    std::vector<std::string> authorization_servers;
};

struct AuthorizationServer {
    std::optional<std::string> issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::optional<std::string> registration_endpoint;
    std::vector<std::string> code_challenge_methods_supported;
    std::vector<std::string> prompt_values_supported;
    std::optional<std::string> end_session_endpoint;
    std::vector<std::string> scopes_supported;
    bool client_id_metadata_document_supported = false;
    bool operator==(const AuthorizationServer&) const = default;
};

// A client limited to 30 s per request with the connectors' user agent;
// the reason when it cannot be built with that limit (never unbounded).
std::expected<server::HttpClient, std::string> http();

// The MCP endpoint probed with a ping, unauthenticated: its
// WWW-Authenticate challenge when that is visible ASCII, else none;
// "cannot reach {endpoint}: {error}" when no answer comes.
runtime::Task<std::expected<std::optional<std::string>, std::string>> probe(const server::HttpClient& client,
                                                                           std::string endpoint);

// Where the protected-resource metadata may be, in the order tried: the
// challenge's resource_metadata, then the path-specific and the root
// well-known address.
std::vector<std::string> resource_metadata_urls(std::string_view endpoint,
                                                const std::optional<std::string>& www_authenticate);

// One issuer's metadata from its well-known addresses, when one of them
// gives a usable document.
runtime::Task<std::optional<AuthorizationServer>> server_metadata(const server::HttpClient& client,
                                                                  std::string issuer_url);

// The first issuer, in the order the resource names them and then the
// endpoint's own origin, whose metadata supports PKCE with S256.
runtime::Task<std::expected<AuthorizationServer, std::string>> discover(const server::HttpClient& client,
                                                                        std::string endpoint,
                                                                        std::optional<std::string> www_authenticate);

struct Registration {
    std::string redirect_uri;
    std::optional<std::string> post_logout_redirect_uri;  // only when switching browser accounts
    std::string scope;
    std::string client_uri;  // the product's public site, a setting
};

// A public client registered for this one sign-in; gives its client id.
runtime::Task<std::expected<std::string, std::string>> register_session(const AuthorizationServer& server,
                                                                        Registration registration);

// The client id a sign-in uses: a registration, else (not when switching
// browser accounts) the client metadata document's URL where the server
// accepts such documents.
runtime::Task<std::expected<std::string, std::string>> choose_client_id(const AuthorizationServer& server,
                                                                        Registration registration,
                                                                        bool switch_browser_account,
                                                                        std::string client_metadata_url);

}  // namespace tavik::mcp_connector::oauth

template <>
struct tavik::json::Codec<tavik::mcp_connector::oauth::ProtectedResource>
    : tavik::json::Record<tavik::mcp_connector::oauth::ProtectedResource, "ProtectedResource"> {
    using T = tavik::mcp_connector::oauth::ProtectedResource;
    static constexpr auto fields = std::tuple{field<"authorization_servers">(&T::authorization_servers).with_default()};
};

template <>
struct tavik::json::Codec<tavik::mcp_connector::oauth::AuthorizationServer>
    : tavik::json::Record<tavik::mcp_connector::oauth::AuthorizationServer, "AuthorizationServer"> {
    using T = tavik::mcp_connector::oauth::AuthorizationServer;
    static constexpr auto fields = std::tuple{
        field<"issuer">(&T::issuer),
        field<"authorization_endpoint">(&T::authorization_endpoint),
        field<"token_endpoint">(&T::token_endpoint),
        field<"registration_endpoint">(&T::registration_endpoint),
        field<"code_challenge_methods_supported">(&T::code_challenge_methods_supported).with_default(),
        field<"prompt_values_supported">(&T::prompt_values_supported).with_default(),
        field<"end_session_endpoint">(&T::end_session_endpoint),
        field<"scopes_supported">(&T::scopes_supported).with_default(),
        field<"client_id_metadata_document_supported">(&T::client_id_metadata_document_supported).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::mcp_connector::oauth::ProtectedResource);
TAVIK_JSON_EXTERN(tavik::mcp_connector::oauth::AuthorizationServer);
