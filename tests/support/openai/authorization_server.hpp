#pragma once
// A stand-in for the provider's authorization server on 127.0.0.1: the
// token endpoint (which checks a code exchange's PKCE verifier against the
// challenge the test announced, as the real one does), the signing keys,
// the discovery document and revocation. Each reply can be replaced so that
// a test can make the server misbehave.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_http_server.hpp"

namespace tavik::test {

class AuthorizationServerStandIn {
public:
    AuthorizationServerStandIn();

    // "http://127.0.0.1:<port>", the origin and issuer to configure.
    std::string origin() const;
    LoopbackHttpServer& http() { return server_; }

    // What the token endpoint answers once the form passes its checks.
    void set_token_reply(HttpReply reply);
    // The S256 challenge a code exchange's verifier must match.
    void set_pkce_challenge(std::string challenge);
    void set_key_set(nlohmann::json jwks);
    void set_discovery(nlohmann::json document);
    void set_revocation_status(int status);

    // The form pairs of every token and revocation request, in arrival order.
    std::vector<std::vector<std::pair<std::string, std::string>>> token_forms() const;
    std::vector<std::vector<std::pair<std::string, std::string>>> revocation_forms() const;

    static constexpr const char* kTokenPath = "/api/accounts/oauth/token";
    // The Codex CLI client's token endpoint: the same checks and reply.
    static constexpr const char* kCodexTokenPath = "/oauth/token";
    static constexpr const char* kKeySetPath = "/.well-known/jwks.json";
    static constexpr const char* kDiscoveryPath = "/.well-known/openid-configuration";
    static constexpr const char* kRevocationPath = "/oauth/revoke";

private:
    mutable std::mutex mutex_;
    HttpReply token_reply_;
    std::string pkce_challenge_;
    HttpReply key_set_;
    HttpReply discovery_;
    int revocation_status_ = 200;
    std::vector<std::vector<std::pair<std::string, std::string>>> token_forms_;
    std::vector<std::vector<std::pair<std::string, std::string>>> revocation_forms_;
    LoopbackHttpServer server_;
};

}  // namespace tavik::test
