#pragma once
// Where the subscription provider lives. The three bases, the issuer claim
// key and the OAuth client ids are settings: no real provider is configured
// in this build, and tests point them at stand-ins on 127.0.0.1.

#include <string>

namespace tavik::subscription_runtime {

struct ProviderEndpoints {
    // Scheme and host of the authorization server, no trailing "/"; also
    // the issuer that identity tokens and sign-in callbacks must name.
    std::string auth_origin;
    // The API base ("…/v1/"), also the app client's `resource` indicator.
    std::string api_resource;
    // The ChatGPT backend base ("…/backend-api/codex/").
    std::string chatgpt_backend;
    // The payload key under which identity tokens carry the ChatGPT account.
    std::string auth_claim_key;
    // The payload key under which access tokens carry the account's profile
    // (its e-mail address).
    std::string profile_claim_key;
    // The Codex CLI's public OAuth client.
    std::string codex_client_id;
};

// The process's settings: empty (not configured) unless set from the
// environment variables TAVIK_PROVIDER_AUTH_ORIGIN, TAVIK_PROVIDER_API_RESOURCE,
// TAVIK_PROVIDER_CHATGPT_BACKEND, TAVIK_PROVIDER_AUTH_CLAIM,
// TAVIK_PROVIDER_PROFILE_CLAIM and TAVIK_PROVIDER_CODEX_CLIENT_ID, read once.
const ProviderEndpoints& provider_endpoints();

}  // namespace tavik::subscription_runtime
