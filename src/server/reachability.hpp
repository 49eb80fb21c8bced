#pragma once
// The settings page's two checks: is this client accepted by the server
// (`check_auth`), and is the server up (`check_health`). Each is one
// request; neither retries after re-authentication.

#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::server {

class TavikServerClient;

enum class AuthStatus { Ok, Unauthorized };

// "ok" or "unauthorized", the page's spelling.
std::string_view to_string(AuthStatus status);

struct HealthStatus {
    bool ok = false;
    nlohmann::json checks;  // the health document's "checks", null when absent
};

// GET /v0/projects?limit=1 with the effective bearer. No credential answers
// Unauthorized without a request; 200 Ok; 401 and 403 Unauthorized; any
// other status (other 2xx ones too) BadStatus with the response text.
runtime::Task<std::expected<AuthStatus, ServerError>> check_auth(const TavikServerClient& client);

// GET /health without a credential. A 2xx answer must be JSON (else the
// decoding Network error); `ok` is true only for "status" exactly "ok".
// Any other status is BadStatus.
runtime::Task<std::expected<HealthStatus, ServerError>> check_health(const TavikServerClient& client);

// The health reading of a 2xx body; none when it is not JSON.
std::optional<HealthStatus> read_health(std::string_view body);

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::HealthStatus>
    : tavik::json::Record<tavik::server::HealthStatus, "HealthStatus"> {
    using H = tavik::server::HealthStatus;
    static constexpr auto fields = std::tuple{field<"ok">(&H::ok), field<"checks">(&H::checks)};
};

// Compiled once, in reachability.cpp.
TAVIK_JSON_EXTERN(tavik::server::HealthStatus);
