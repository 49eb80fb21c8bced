#pragma once
// How much of the provider's rate limits a Codex-use account has used: its
// plan and each limit's windows, as the provider's ChatGPT backend reports
// them. Only reported, never enforced here. The reply is read strictly (a
// repeated key, a wrong type or a negative percentage refuses it whole) and
// every label the page will show must be short, visible text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subscription_runtime/inference.hpp"
#include "utils/json/json.hpp"

namespace tavik::subscription_runtime::usage_reply {

struct Window {
    std::optional<double> used_percent;
    std::optional<std::int64_t> limit_window_seconds;
    std::optional<std::int64_t> reset_at;
};
struct Limit {
    std::optional<bool> allowed;
    std::optional<bool> limit_reached;
    std::optional<Window> primary_window;
    std::optional<Window> secondary_window;
};
struct AdditionalLimit {
    std::string metered_feature;
    std::string limit_name;
    std::optional<Limit> rate_limit;
};
struct Reply {
    std::optional<std::string> plan_type;
    std::optional<Limit> rate_limit;
    std::optional<std::vector<AdditionalLimit>> additional_rate_limits;
};

}  // namespace tavik::subscription_runtime::usage_reply

namespace tavik::subscription_runtime {

struct UsageWindow {
    std::optional<double> used_percent;
    std::optional<std::uint64_t> window_seconds;
    std::optional<std::int64_t> resets_at;
};

struct UsageLimit {
    std::string id;
    std::optional<std::string> name;
    std::optional<bool> allowed;
    std::optional<bool> limit_reached;
    std::vector<UsageWindow> windows;
};

struct AccountUsage {
    std::string account_key;
    std::uint64_t observed_at = 0;
    std::optional<std::string> plan_type;
    std::vector<UsageLimit> limits;
};

inline constexpr std::size_t kUsageReplyLimit = 131072;

std::expected<UsageLimit, InferenceError> limit(std::string id, std::optional<std::string> name,
                                                const std::optional<usage_reply::Limit>& rate_limit);
std::expected<AccountUsage, InferenceError> decode(std::string_view body, std::string account_key,
                                                   std::uint64_t observed_at);

// Blocking; Codex-use accounts only.
std::expected<AccountUsage, InferenceError> account_usage(const InferenceTransport& transport,
                                                          const InferenceAccount& account);

// The usage as the page receives it: every member present, keys sorted.
nlohmann::json usage_value(const AccountUsage& usage);

}  // namespace tavik::subscription_runtime

namespace tavik::json {
template <>
struct Codec<subscription_runtime::usage_reply::Window> : Record<subscription_runtime::usage_reply::Window, "Window"> {
    using T = subscription_runtime::usage_reply::Window;
    static constexpr auto fields = std::tuple{field<"used_percent">(&T::used_percent),
                                              field<"limit_window_seconds">(&T::limit_window_seconds),
                                              field<"reset_at">(&T::reset_at)};
};
template <>
struct Codec<subscription_runtime::usage_reply::Limit> : Record<subscription_runtime::usage_reply::Limit, "Limit"> {
    using T = subscription_runtime::usage_reply::Limit;
    static constexpr auto fields =
        std::tuple{field<"allowed">(&T::allowed), field<"limit_reached">(&T::limit_reached),
                   field<"primary_window">(&T::primary_window), field<"secondary_window">(&T::secondary_window)};
};
template <>
struct Codec<subscription_runtime::usage_reply::AdditionalLimit>
    : Record<subscription_runtime::usage_reply::AdditionalLimit, "AdditionalLimit"> {
    using T = subscription_runtime::usage_reply::AdditionalLimit;
    static constexpr auto fields = std::tuple{field<"metered_feature">(&T::metered_feature),
                                              field<"limit_name">(&T::limit_name),
                                              field<"rate_limit">(&T::rate_limit)};
};
template <>
struct Codec<subscription_runtime::usage_reply::Reply> : Record<subscription_runtime::usage_reply::Reply, "Reply"> {
    using T = subscription_runtime::usage_reply::Reply;
    static constexpr auto fields = std::tuple{field<"plan_type">(&T::plan_type), field<"rate_limit">(&T::rate_limit),
                                              field<"additional_rate_limits">(&T::additional_rate_limits)};
};
template <>
struct Codec<subscription_runtime::UsageWindow> : Record<subscription_runtime::UsageWindow, "UsageWindow"> {
    using T = subscription_runtime::UsageWindow;
    static constexpr auto fields = std::tuple{field<"used_percent">(&T::used_percent),
                                              field<"window_seconds">(&T::window_seconds),
                                              field<"resets_at">(&T::resets_at)};
};
template <>
struct Codec<subscription_runtime::UsageLimit> : Record<subscription_runtime::UsageLimit, "UsageLimit"> {
    using T = subscription_runtime::UsageLimit;
    static constexpr auto fields =
        std::tuple{field<"id">(&T::id), field<"name">(&T::name), field<"allowed">(&T::allowed),
                   field<"limit_reached">(&T::limit_reached), field<"windows">(&T::windows)};
};
template <>
struct Codec<subscription_runtime::AccountUsage> : Record<subscription_runtime::AccountUsage, "AccountUsage"> {
    using T = subscription_runtime::AccountUsage;
    static constexpr auto fields = std::tuple{field<"account_key">(&T::account_key),
                                              field<"observed_at">(&T::observed_at),
                                              field<"plan_type">(&T::plan_type), field<"limits">(&T::limits)};
};
}  // namespace tavik::json

TAVIK_JSON_EXTERN(tavik::subscription_runtime::usage_reply::Reply);
TAVIK_JSON_EXTERN_WRITTEN(tavik::subscription_runtime::AccountUsage);

TAVIK_JSON_EXTERN(tavik::subscription_runtime::usage_reply::Window);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::usage_reply::Limit);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::usage_reply::AdditionalLimit);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::UsageWindow);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::UsageLimit);
