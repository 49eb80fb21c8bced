#pragma once
// Signing a Dreamina account in: the tool runs a device-code flow. The
// start asks it for a sign-in link and a user code; the user confirms the
// code in a browser while the poll asks the tool, one short wait at a
// time, whether the sign-in completed. The device code never leaves this
// process; only a link on the Dreamina sign-in site reaches the page.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace tavik::dreamina {

// The one site a sign-in link may lead to, compared with the "/" after it.
inline constexpr std::string_view kSignInOrigin = "https://dreamina.capcut.com";

struct LoginChallenge {
    std::string verification_uri;
    std::string user_code;
    std::string expires_at;
    std::uint64_t poll_interval = 2;
    std::string device_code;  // kept here, never written

    // The four public members; the device code stays out.
    nlohmann::json to_json() const;
};

std::vector<std::string> login_start_args();
std::expected<LoginChallenge, std::string> login_challenge(const nlohmann::json& reply);

// The bodies of "account_status", "login_start", "login_poll" and "logout".
runtime::Task<std::expected<nlohmann::json, std::string>> account_status();
runtime::Task<std::expected<nlohmann::json, std::string>> login_start();
runtime::Task<std::expected<nlohmann::json, std::string>> login_poll();
runtime::Task<std::expected<nlohmann::json, std::string>> logout();

}  // namespace tavik::dreamina
