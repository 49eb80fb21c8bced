#pragma once
// The agent's two account tools: `get_account_status` lists the saved
// connector accounts page by page with their credit balances where the
// provider reports one, and `select_connector_account` makes a saved account
// the active one of its connector (serialised with every other selection,
// and checked against the status read right after the change).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/account_summary.hpp"
#include "agent/tools/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::account_tools {

// The arguments of `select_connector_account`; unknown keys are refused.
struct SelectArgs {
    mcp_connector::ConnectorId connector = mcp_connector::ConnectorId::higgsfield;
    std::string account_key;
};

// What the tools read the accounts through (tests replace the balance read
// and its limit).
struct AccountServices {
    account_summary::BalanceRead balance = account_summary::connector_balance_read();
    std::chrono::milliseconds balance_limit = account_summary::kBalanceLimit;
};

// Both tools by name: "cancelled by user", "invalid account query",
// "invalid account selection", "unknown account tool", or the tool's own
// answer. Failures are error results of {"error"}.
runtime::Task<ToolOutcome> execute(platform::AppHandle* app, std::string name, std::string args, ToolCtx ctx,
                                   AccountServices services);

// The routing table's runner for both names.
runtime::Task<ToolOutcome> run(ToolCall call);

// The services `run` uses; none restores the real ones.
void set_services_for_tests(std::optional<AccountServices> services);

}  // namespace tavik::commands::agent_tools::account_tools

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::account_tools::SelectArgs>
    : tavik::json::Record<tavik::commands::agent_tools::account_tools::SelectArgs, "SelectArgs",
                          tavik::json::strict> {
    using A = tavik::commands::agent_tools::account_tools::SelectArgs;
    static constexpr auto fields = std::tuple{
        field<"connector">(&A::connector),
        field<"account_key">(&A::account_key),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::account_tools::SelectArgs);
