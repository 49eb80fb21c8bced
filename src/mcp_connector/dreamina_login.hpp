#pragma once
// Dreamina's device-code sign-in, the adoption of the sign-in from before
// several accounts were kept, and signing a Dreamina account out.
//
// A sign-in always runs in a new profile ("tavik-" + a UUID) with its own
// child; at most one is pending per configuration folder, and a newer
// start, a cancel or a sign-out replaces or ends it. A start or poll that
// finds its sign-in replaced after the server answered fails with
// "sign-in cancelled" and never saves the wrong profile.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "mcp_connector/connector_status.hpp"
#include "mcp_connector/dreamina_accounts.hpp"
#include "runtime/runtime.hpp"

namespace tavik::mcp_connector {

// What the page shows while the user confirms the code in the browser.
struct DreaminaChallenge {
    std::string verification_uri;
    std::string user_code;
    std::string expires_at;          // the server's, passed on as it is
    std::uint64_t poll_interval = 0;  // the same
    bool operator==(const DreaminaChallenge&) const = default;
};

namespace dreamina_accounts {

// Adopts the older single sign-in once, when no accounts file exists yet.
runtime::Task<std::expected<void, std::string>> ensure_legacy();
// Starts a sign-in (re-authenticating `account_key` when given) and opens
// the verification address in the browser.
runtime::Task<std::expected<DreaminaChallenge, std::string>> start(std::optional<std::string> account_key);
// One "login_poll" of the pending sign-in; a connected one is saved.
runtime::Task<std::expected<ConnectorLoginPoll, std::string>> poll();
// Ends the pending sign-in, if any; true when there was one.
bool cancel();
// Signs the account out of its profile and marks it signed out.
runtime::Task<std::expected<void, std::string>> disconnect(std::string account_key);

// How long a poll waits between identity questions after "connected"
// (300 ms unless a test shortens it).
void set_identity_retry_wait(std::chrono::milliseconds wait);

}  // namespace dreamina_accounts
}  // namespace tavik::mcp_connector

template <>
struct tavik::json::Codec<tavik::mcp_connector::DreaminaChallenge>
    : tavik::json::Record<tavik::mcp_connector::DreaminaChallenge, "DreaminaChallenge"> {
    using T = tavik::mcp_connector::DreaminaChallenge;
    static constexpr auto fields = std::tuple{
        field<"verification_uri">(&T::verification_uri),
        field<"user_code">(&T::user_code),
        field<"expires_at">(&T::expires_at),
        field<"poll_interval">(&T::poll_interval),
    };
};

TAVIK_JSON_EXTERN(tavik::mcp_connector::DreaminaChallenge);
