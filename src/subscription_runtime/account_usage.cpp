#include "subscription_runtime/account_usage.hpp"

#include <cmath>

#include "subscription_runtime/unix_clock.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::usage_reply::Window);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::usage_reply::Limit);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::usage_reply::AdditionalLimit);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::UsageWindow);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::UsageLimit);

namespace tavik::subscription_runtime {

namespace {

std::unexpected<InferenceError> invalid_usage() { return std::unexpected(InferenceError::of(InferenceError::Kind::InvalidReply)); }

constexpr std::size_t kMaxAdditionalLimits = 128;

}  // namespace

std::expected<UsageLimit, InferenceError> limit(std::string id, std::optional<std::string> name,
                                                const std::optional<usage_reply::Limit>& rate_limit) {
    UsageLimit out{std::move(id), std::move(name), {}, {}, {}};
    if (!rate_limit) return out;
    out.allowed = rate_limit->allowed;
    out.limit_reached = rate_limit->limit_reached;
    for (const auto* window : {&rate_limit->primary_window, &rate_limit->secondary_window}) {
        if (!*window) continue;
        const usage_reply::Window& w = **window;
        if (w.used_percent && (!std::isfinite(*w.used_percent) || *w.used_percent < 0)) return invalid_usage();
        UsageWindow kept{w.used_percent, {}, {}};
        if (w.limit_window_seconds && *w.limit_window_seconds > 0) {
            kept.window_seconds = static_cast<std::uint64_t>(*w.limit_window_seconds);
        }
        if (w.reset_at && *w.reset_at > 0) kept.resets_at = *w.reset_at;
        out.windows.push_back(kept);
    }
    return out;
}

std::expected<AccountUsage, InferenceError> decode(std::string_view body, std::string account_key,
                                                   std::uint64_t observed_at) {
    auto reply = json::from_text<usage_reply::Reply>(body);
    if (!reply) return invalid_usage();
    if (reply->plan_type && !usable_label(*reply->plan_type)) return invalid_usage();
    const auto& additional = reply->additional_rate_limits;
    if (additional && additional->size() > kMaxAdditionalLimits) return invalid_usage();
    AccountUsage usage{std::move(account_key), observed_at, reply->plan_type, {}};
    auto main = limit("codex", std::nullopt, reply->rate_limit);
    if (!main) return std::unexpected(main.error());
    usage.limits.push_back(std::move(*main));
    if (additional) {
        for (const usage_reply::AdditionalLimit& entry : *additional) {
            if (!usable_label(entry.metered_feature) || !usable_label(entry.limit_name)) return invalid_usage();
            auto more = limit(entry.metered_feature, entry.limit_name, entry.rate_limit);
            if (!more) return std::unexpected(more.error());
            usage.limits.push_back(std::move(*more));
        }
    }
    return usage;
}

std::expected<AccountUsage, InferenceError> account_usage(const InferenceTransport& transport,
                                                          const InferenceAccount& account) {
    if (!transport.chatgpt_backend() || !account.codex()) {
        return std::unexpected(InferenceError::of(InferenceError::Kind::RequestUnverified));
    }
    std::vector<Secret> extra;
    extra.emplace_back("Cache-Control: no-store");
    auto body = transport.get_bounded(account, "../wham/usage", kUsageReplyLimit, std::chrono::seconds(15),
                                      std::move(extra));
    if (!body) return std::unexpected(body.error());
    auto usage = decode(body->expose(), account.key(), unix_now_seconds());
    body->wipe();
    return usage;
}

nlohmann::json usage_value(const AccountUsage& usage) {
    auto value = json::to_value(usage);
    return value ? std::move(*value) : nlohmann::json::object();
}

}  // namespace tavik::subscription_runtime

TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::usage_reply::Reply);
TAVIK_JSON_INSTANTIATE_WRITTEN(tavik::subscription_runtime::AccountUsage);
