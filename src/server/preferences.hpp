#pragma once
// The per-account state the server keeps for the page: the free-form
// preference map and the two onboarding flags. The desktop gives them no
// meaning; they pass between the server and the page unchanged. The
// onboarding sample's records live with its download
// ("server/onboarding_sample.hpp").

#include <expected>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/onboarding_sample.hpp"
#include "server/server_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::server {

struct AccountPreferences {
    // Key order carries no meaning.
    std::map<std::string, nlohmann::json> preferences;
    friend bool operator==(const AccountPreferences&, const AccountPreferences&) = default;
};

struct OnboardingProgress {
    bool generated = false;
    bool agent_requested = false;
    friend bool operator==(const OnboardingProgress&, const OnboardingProgress&) = default;
};

class TavikServerClient;

// GET /v0/preferences with the user bearer, inside the request frame.
runtime::Task<std::expected<AccountPreferences, ServerError>> get_preferences(const TavikServerClient& client);
// PUT /v0/preferences with the entries to set; the server answers the whole
// map.
runtime::Task<std::expected<AccountPreferences, ServerError>> merge_preferences(
    const TavikServerClient& client, std::map<std::string, nlohmann::json> entries);
// GET /v0/onboarding/progress.
runtime::Task<std::expected<OnboardingProgress, ServerError>> onboarding_progress(const TavikServerClient& client);

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::AccountPreferences>
    : tavik::json::Record<tavik::server::AccountPreferences, "AccountPreferences"> {
    using P = tavik::server::AccountPreferences;
    static constexpr auto fields = std::tuple{field<"preferences">(&P::preferences)};
};

template <>
struct tavik::json::Codec<tavik::server::OnboardingProgress>
    : tavik::json::Record<tavik::server::OnboardingProgress, "OnboardingProgress"> {
    using P = tavik::server::OnboardingProgress;
    static constexpr auto fields =
        std::tuple{field<"generated">(&P::generated), field<"agent_requested">(&P::agent_requested)};
};

// Compiled once, in preferences.cpp.
TAVIK_JSON_EXTERN(tavik::server::AccountPreferences);
TAVIK_JSON_EXTERN(tavik::server::OnboardingProgress);
