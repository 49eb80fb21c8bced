#include "subscription_runtime/provider_credential.hpp"

#include "subscription_runtime/codex_credential.hpp"
#include "subscription_runtime/credential_document.hpp"
#include "utils/hash.hpp"

namespace tavik::subscription_runtime {

std::string fingerprint(const Connection& connection) {
    return utils::sha256_hex(connection.tokens.access_token.expose());
}
std::string fingerprint(const CodexCredential& credential) { return credential.fingerprint(); }

std::string account_key(const Connection& connection) { return profile_key(connection.identity); }
std::string account_key(const CodexCredential& credential) { return credential.key(); }

}  // namespace tavik::subscription_runtime
