#pragma once
// The agent's view of the saved connector accounts: one public object per
// account (its key, whether it is the active one, its display name and
// provider id, and balance fields that the listing fills in), paged in
// connector order.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_connector/connector_id.hpp"
#include "mcp_connector/connector_status.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::account_summary {

inline constexpr std::uint64_t kDefaultPage = 20;
inline constexpr std::uint64_t kLargestPage = 50;
inline constexpr std::size_t kBalanceReadsAtOnce = 4;
inline constexpr std::chrono::seconds kBalanceLimit{15};
inline constexpr std::size_t kTextLimit = 256;

// The arguments of `get_account_status`; unknown keys are refused.
struct ReadArgs {
    std::optional<mcp_connector::ConnectorId> connector;
    std::optional<std::uint64_t> cursor;
    std::optional<std::uint64_t> limit;
};

struct Page {
    std::uint64_t total = 0;
    std::vector<nlohmann::json> accounts;
};

// The first `limit` characters (Unicode scalar values) of `text`.
std::string cut(std::string_view text, std::size_t limit = kTextLimit);

// The label, else the provider's name, else the identity text unless it is
// a subject id or digits only, else "{Label} account {position + 1}"; cut.
std::string name(mcp_connector::ConnectorId connector, const mcp_connector::ConnectorAccountSummary& account,
                 std::size_t position);

// The account as the agent sees it, sorted keys; balance fields null and
// "unsupported" (connected) or "disconnected".
nlohmann::json public_account(const mcp_connector::ConnectorStatus& status,
                              const mcp_connector::ConnectorAccountSummary& account, std::size_t position);

// The matching accounts' total and one page; "limit must be between 1 and
// 50" otherwise.
std::expected<Page, std::string> page(const std::vector<mcp_connector::ConnectorStatus>& statuses,
                                      const ReadArgs& args);

// How one account's balance is read: the connector's own balance read,
// scoped to the account (tests replace it).
using BalanceRead = std::function<runtime::Task<std::expected<nlohmann::json, std::string>>(
    mcp_connector::ConnectorId, std::string account_key)>;
// The real read: {"credits": number or null, "plan": text or null}.
BalanceRead connector_balance_read();

// The object with its balance fields filled in when it is a connected
// account of a connector that reports balances: "available" with credits
// and plan, or "unavailable" when the read fails or takes past `limit`.
runtime::Task<nlohmann::json> account_balance(nlohmann::json account, BalanceRead read,
                                              std::chrono::milliseconds limit);

}  // namespace tavik::commands::agent_tools::account_summary

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::account_summary::ReadArgs>
    : tavik::json::Record<tavik::commands::agent_tools::account_summary::ReadArgs, "ReadArgs", tavik::json::strict> {
    using A = tavik::commands::agent_tools::account_summary::ReadArgs;
    static constexpr auto fields = std::tuple{
        field<"connector">(&A::connector).with_default(),
        field<"cursor">(&A::cursor).with_default(),
        field<"limit">(&A::limit).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::account_summary::ReadArgs);
