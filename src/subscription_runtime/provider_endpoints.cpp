#include "subscription_runtime/provider_endpoints.hpp"

#include <cstdlib>

namespace tavik::subscription_runtime {

namespace {
std::string setting(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}
}  // namespace

const ProviderEndpoints& provider_endpoints() {
    static const ProviderEndpoints endpoints{
        .auth_origin = setting("TAVIK_PROVIDER_AUTH_ORIGIN"),
        .api_resource = setting("TAVIK_PROVIDER_API_RESOURCE"),
        .chatgpt_backend = setting("TAVIK_PROVIDER_CHATGPT_BACKEND"),
        .auth_claim_key = setting("TAVIK_PROVIDER_AUTH_CLAIM"),
        .profile_claim_key = setting("TAVIK_PROVIDER_PROFILE_CLAIM"),
        .codex_client_id = setting("TAVIK_PROVIDER_CODEX_CLIENT_ID"),
    };
    return endpoints;
}

}  // namespace tavik::subscription_runtime
