#include "mcp_connector/balances.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <vector>
#include <string_view>

#include "mcp_connector/adapter_calls.hpp"
#include "mcp_connector/sessions.hpp"
#include "mcp_connector/store.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::BalanceAnswer);

namespace tavik::mcp_connector {
namespace {

using BalanceJson = nlohmann::json;

// Owned paths: a recipe outlives the awaited call it is made before.
struct BalanceRecipe {
    std::string_view tool;
    std::vector<std::string_view> credits;
    std::vector<std::string_view> plan;
};

const BalanceJson* balance_walk(const BalanceJson& from, const std::vector<std::string_view>& path) {
    const BalanceJson* at = &from;
    for (const std::string_view name : path) {
        if (!at->is_object()) return nullptr;
        const auto found = at->find(std::string(name));
        if (found == at->end()) return nullptr;
        at = &*found;
    }
    return at;
}

std::string no_credits(ConnectorId connector) { return fmt::format("{}: balance reply carried no credits", key(connector)); }

// The text after the first `marker`, up to its next occurrence.
std::optional<std::string_view> balance_section(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + marker.size());
    return rest.substr(0, rest.find(marker));
}

std::string_view balance_skip_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t width = utils::unicode_space_at(text, 0);
        if (width == 0) break;
        text.remove_prefix(width);
    }
    return text;
}

// The leading run up to white space (or a "|" when `cell`).
std::string_view balance_word(std::string_view text, bool cell) {
    std::size_t end = 0;
    while (end < text.size() && utils::unicode_space_at(text, end) == 0 && !(cell && text[end] == '|')) ++end;
    return text.substr(0, end);
}

std::optional<double> balance_decimal(std::string_view run) {
    if (run.empty()) return std::nullopt;
    std::string_view digits = run;
    if (digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                              std::chars_format::general);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Spellings such as "inf" or "nan" are no figure of credits.
    if (digits.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ConnectorBalance> parse_balance(ConnectorId connector, const ToolReply& reply) {
    if (reply.structured && reply.structured->is_object()) {
        const auto credits = reply.structured->find("credits");
        if (credits != reply.structured->end() && credits->is_number()) {
            ConnectorBalance found{connector, credits->get<double>(), std::nullopt};
            const auto plan = reply.structured->find("subscription_plan_type");
            if (plan != reply.structured->end() && plan->is_string()) found.plan = plan->get<std::string>();
            return found;
        }
    }
    const auto section = balance_section(reply.text, "Credits:");
    if (!section) return std::nullopt;
    const auto credits = balance_decimal(balance_word(balance_skip_space(*section), true));
    if (!credits) return std::nullopt;
    ConnectorBalance found{connector, *credits, std::nullopt};
    if (const auto plan = balance_section(reply.text, "Plan:")) {
        const std::string_view word = balance_word(balance_skip_space(*plan), false);
        if (!word.empty()) found.plan = std::string(word);
    }
    return found;
}

runtime::Task<std::expected<ConnectorBalance, std::string>> balance_inner(const AccountScope& scope,
                                                                          ConnectorId connector) {
    if (connector == ConnectorId::dreamina || connector == ConnectorId::artlist) {
        co_return std::unexpected(fmt::format("{} does not advertise a standard balance tool", label(connector)));
    }
    if (connector == ConnectorId::higgsfield) {
        std::string name = fmt::format("{}_", key(connector)) + "balance";
        auto reply = co_await call_full_inner(scope, std::move(name), BalanceJson::object());
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        if (reply->is_error) co_return std::unexpected(reply->text.substr(0, utils::utf8_offset(reply->text, 300)));
        auto found = parse_balance(connector, *reply);
        if (!found) co_return std::unexpected(no_credits(connector));
        co_return std::move(*found);
    }
    const BalanceRecipe recipe = connector == ConnectorId::magnific
                                     ? BalanceRecipe{"account_balance", {"credits", "available"}, {"plan", "productName"}}
                                 : connector == ConnectorId::runway
                                     ? BalanceRecipe{"whoami", {"credits", "total"}, {}}
                                     : BalanceRecipe{"query_membership_and_credits", {"availableRemainCredits"},
                                                     {"membershipType"}};
    auto reply = co_await adapters::read(scope, connector, std::string(recipe.tool), BalanceJson::object());
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const BalanceJson found = adapters::payload(*reply);
    const BalanceJson* credits = balance_walk(found, recipe.credits);
    if (credits == nullptr || !credits->is_number()) co_return std::unexpected(no_credits(connector));
    ConnectorBalance result{connector, credits->get<double>(), std::nullopt};
    if (!recipe.plan.empty()) {
        const BalanceJson* plan = balance_walk(found, recipe.plan);
        if (plan != nullptr && plan->is_string()) result.plan = plan->get<std::string>();
    }
    co_return result;
}

runtime::Task<std::expected<ConnectorBalance, std::string>> balance(ConnectorId connector,
                                                                    std::optional<std::string> account_key) {
    if (connector == ConnectorId::dreamina) co_return std::unexpected(std::string("Dreamina does not report a credit balance"));
    std::string chosen;
    if (account_key) {
        auto account = co_await store::selected(connector, std::move(account_key));
        if (!account) co_return std::unexpected(std::move(account.error()));
        chosen = std::move(account->key);
    } else {
        const AccountScope unscoped;
        auto account = co_await account_requests::selected(unscoped, connector);
        if (!account) co_return std::unexpected(std::move(account.error()));
        chosen = std::move(account->key);
    }
    const AccountScope pinned = scope_of(connector, chosen);
    co_return co_await balance_inner(pinned, connector);
}

BalanceAnswer balance_answer(const ConnectorBalance& balance) {
    BalanceAnswer answer{balance.id, std::nullopt, balance.plan};
    if (std::isfinite(balance.credits)) answer.credits = balance.credits;
    return answer;
}

}  // namespace tavik::mcp_connector
