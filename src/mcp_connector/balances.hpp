#pragma once
// The remaining credits (and plan, where told) of one saved account. Every
// provider reports them through a tool of its own with a reply of its own
// shape; Dreamina and Artlist have none.

#include <expected>
#include <optional>
#include <string>

#include "mcp_connector/account_requests.hpp"
#include "mcp_connector/client_reply.hpp"
#include "mcp_connector/connector_id.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::mcp_connector {

struct ConnectorBalance {
    ConnectorId id = ConnectorId::higgsfield;
    double credits = 0;  // not finite: written as null
    std::optional<std::string> plan;
    bool operator==(const ConnectorBalance&) const = default;
};

// The balance of the named (else the selected) account.
runtime::Task<std::expected<ConnectorBalance, std::string>> balance(ConnectorId connector,
                                                                    std::optional<std::string> account_key);
// Inside the scope that names the account.
runtime::Task<std::expected<ConnectorBalance, std::string>> balance_inner(const AccountScope& scope,
                                                                          ConnectorId connector);
// Higgsfield's "balance" reply: structured "credits", else the figure after
// "Credits:" in its text.
std::optional<ConnectorBalance> parse_balance(ConnectorId connector, const ToolReply& reply);

// The page's form of a balance: credits that are not finite are null.
struct BalanceAnswer {
    ConnectorId id = ConnectorId::higgsfield;
    std::optional<double> credits;
    std::optional<std::string> plan;
    bool operator==(const BalanceAnswer&) const = default;
};
BalanceAnswer balance_answer(const ConnectorBalance& balance);

}  // namespace tavik::mcp_connector

template <>
struct tavik::json::Codec<tavik::mcp_connector::BalanceAnswer>
    : tavik::json::Record<tavik::mcp_connector::BalanceAnswer, "ConnectorBalance"> {
    using T = tavik::mcp_connector::BalanceAnswer;
    static constexpr auto fields = std::tuple{
        field<"id">(&T::id),
        field<"credits">(&T::credits),
        field<"plan">(&T::plan),
    };
};

TAVIK_JSON_EXTERN(tavik::mcp_connector::BalanceAnswer);
