#pragma once
// What every credential sent to the provider can say about itself: the
// account it belongs to, and a fingerprint that names its exact bearer
// token without revealing it. A caller that sees a token rejected reports
// the fingerprint, so the store refreshes that token and no other; a token
// refreshed meanwhile has another fingerprint and is left alone.

#include <string>

namespace tavik::subscription_runtime {

struct Connection;
class CodexCredential;

// Lower-case hex SHA-256 of the bearer token's bytes.
std::string fingerprint(const Connection& connection);
std::string fingerprint(const CodexCredential& credential);

// The account key: the store's profile key, or the imported login's own.
std::string account_key(const Connection& connection);
std::string account_key(const CodexCredential& credential);

}  // namespace tavik::subscription_runtime
