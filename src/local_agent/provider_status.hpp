#pragma once
// What the local agent settings show for each provider: whether it is
// installed and signed in, and why it cannot be used when it cannot.

#include <optional>
#include <string>
#include <vector>

#include "local_agent/local_provider.hpp"
#include "utils/json/json.hpp"

namespace tavik::local_agent {

struct ProviderStatus {
    LocalProvider provider = LocalProvider::Claude;
    bool installed = false;
    std::optional<std::string> path;
    std::optional<std::string> version;
    bool logged_in = false;
    std::optional<std::string> account;
    std::optional<std::string> plan;
    std::optional<std::string> auth_method;
    std::optional<std::string> detail;
    std::optional<std::string> unavailable_reason;
    friend bool operator==(const ProviderStatus&, const ProviderStatus&) = default;
};

struct LocalAgentStatus {
    std::vector<ProviderStatus> providers;
    bool subscription_images = false;
    friend bool operator==(const LocalAgentStatus&, const LocalAgentStatus&) = default;
};

}  // namespace tavik::local_agent

// Every member is always written; an absent value is null.
template <>
struct tavik::json::Codec<tavik::local_agent::ProviderStatus>
    : tavik::json::Record<tavik::local_agent::ProviderStatus, "ProviderStatus"> {
    using T = tavik::local_agent::ProviderStatus;
    static constexpr auto fields = std::tuple{
        field<"provider">(&T::provider),       field<"installed">(&T::installed),
        field<"path">(&T::path),               field<"version">(&T::version),
        field<"logged_in">(&T::logged_in),     field<"account">(&T::account),
        field<"plan">(&T::plan),               field<"auth_method">(&T::auth_method),
        field<"detail">(&T::detail),           field<"unavailable_reason">(&T::unavailable_reason),
    };
};

template <>
struct tavik::json::Codec<tavik::local_agent::LocalAgentStatus>
    : tavik::json::Record<tavik::local_agent::LocalAgentStatus, "LocalAgentStatus"> {
    using T = tavik::local_agent::LocalAgentStatus;
    static constexpr auto fields = std::tuple{
        field<"providers">(&T::providers),
        field<"subscription_images">(&T::subscription_images),
    };
};

// Compiled once, in provider_status.cpp.
TAVIK_JSON_EXTERN(tavik::local_agent::ProviderStatus);
TAVIK_JSON_EXTERN(tavik::local_agent::LocalAgentStatus);
