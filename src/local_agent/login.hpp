#pragma once
// Signing Claude Code in and out of the app's private Claude Code profile:
// its own `auth login` run to its end (and stopped on request), and its
// `auth logout`. The app neither opens a browser nor reads the program's
// output, and stores nothing itself.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::local_agent {

// The answer of a sign-in or sign-out.
struct LocalAgentLoginResult {
    bool ok = false;
    std::optional<std::string> detail;
    friend bool operator==(const LocalAgentLoginResult&, const LocalAgentLoginResult&) = default;
};

namespace claude::sign_in {

inline constexpr std::chrono::seconds kLoginLimit{600};
inline constexpr std::string_view kCancelled = "CLAUDE_LOGIN_CANCELLED";

// Registers the profile's sign-in (one at a time), runs `auth login` with
// every stream on the null device and waits for a cancel, the child's exit
// or `limit`, in that order on every wake-up. A cancel or the time limit
// kills and reaps the child; every end removes the registration.
runtime::Task<std::expected<LocalAgentLoginResult, std::string>> login(std::filesystem::path program,
                                                                       std::filesystem::path profile,
                                                                       std::chrono::milliseconds limit = kLoginLimit);

// `auth logout` run to its end: ok, or not ok with its trimmed standard
// error (else standard output) as the detail.
runtime::Task<std::expected<LocalAgentLoginResult, std::string>> logout(std::filesystem::path program,
                                                                        std::filesystem::path profile);

}  // namespace claude::sign_in

}  // namespace tavik::local_agent

template <>
struct tavik::json::Codec<tavik::local_agent::LocalAgentLoginResult>
    : tavik::json::Record<tavik::local_agent::LocalAgentLoginResult, "LocalAgentLoginResult"> {
    using T = tavik::local_agent::LocalAgentLoginResult;
    static constexpr auto fields = std::tuple{field<"ok">(&T::ok), field<"detail">(&T::detail)};
};

// Compiled once, in login.cpp.
TAVIK_JSON_EXTERN(tavik::local_agent::LocalAgentLoginResult);
