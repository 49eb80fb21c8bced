#pragma once
// The connector runtime: turns "call this prefixed tool" or "list this
// connector's tools" into MCP traffic for the right saved account. It keeps
// a fresh OAuth token (refreshed 60 s before expiry or after a 401, one
// refresh at a time per account), reuses the MCP session id a server gave
// an account and token, recovers once from an expired sign-in and once
// from an ended session, caches tool lists for 600 s, and answers which
// connectors are connected.
//
// Its maps live behind `runtime_lock()` (shared with the pending sign-ins)
// and are only looked up or changed under it, never across a network wait.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp_connector/account_requests.hpp"
#include "mcp_connector/client.hpp"
#include "mcp_connector/connector_status.hpp"
#include "mcp_connector/connector_tool.hpp"
#include "runtime/runtime.hpp"

namespace tavik::mcp_connector {

inline constexpr std::chrono::seconds kToolCacheLife{600};
inline constexpr std::int64_t kRefreshAhead = 60;  // seconds before expiry

// The account's credential, refreshed first when it is due, or when the
// server refused `refused` (the access token it was sent) and the stored
// token is still that one: calls that met the same 401 together refresh
// once, the later ones taking the token the first one got.
runtime::Task<std::expected<SavedAccount<ConnectorCredential>, std::string>> access_token(
    const AccountScope& scope, ConnectorId connector, std::optional<std::string> refused = std::nullopt);

// A client for the scoped (else active) account: on its remembered
// session, else freshly initialised.
runtime::Task<std::expected<McpHttp, std::string>> session(const AccountScope& scope, ConnectorId connector,
                                                           std::optional<std::string> refused = std::nullopt);

// Drops the connector's remembered sessions (and, `forget`, its tool list).
void forget_session(ConnectorId connector);
void forget(ConnectorId connector);

template <class T>
using McpOperation = std::function<runtime::Task<std::expected<T, McpError>>(McpHttp&)>;

// The operation on a session of the account, retried once after a forced
// token refresh (401) and once on a new session (404): three attempts at
// most. Opening the session is not retried.
template <class T>
runtime::Task<std::expected<T, std::string>> with_session(const AccountScope& scope, ConnectorId connector,
                                                          McpOperation<T> operation) {
    auto account = co_await account_requests::selected(scope, connector);
    if (!account) co_return std::unexpected(std::move(account.error()));
    const AccountScope pinned = scope_of(connector, account->key);
    bool auth_retried = false;
    bool session_retried = false;
    auto client = co_await session(pinned, connector);
    if (!client) co_return std::unexpected(std::move(client.error()));
    for (;;) {
        auto outcome = co_await operation(*client);
        if (outcome) co_return std::move(*outcome);
        const McpError error = std::move(outcome.error());
        if (error.kind == McpError::Kind::unauthorized && !auth_retried) {
            auth_retried = true;
            forget_session(connector);
            std::optional<std::string> refused = client->access_token();
            auto renewed = co_await session(pinned, connector, std::move(refused));
            if (!renewed) co_return std::unexpected(std::move(renewed.error()));
            client = std::move(renewed);
            continue;
        }
        if (error.kind == McpError::Kind::session_expired && !session_retried) {
            session_retried = true;
            forget_session(connector);
            // An ended session says nothing against the token, which a 401
            // before it has just renewed: it is not refreshed again.
            auto renewed = co_await session(pinned, connector);
            if (!renewed) co_return std::unexpected(std::move(renewed.error()));
            client = std::move(renewed);
            continue;
        }
        co_return std::unexpected(describe(connector, error));
    }
}

runtime::Task<std::expected<std::vector<ConnectorTool>, std::string>> tools(const AccountScope& scope,
                                                                            ConnectorId connector);

// The inner call, once `account_requests::call` chose the account.
runtime::Task<std::expected<ToolReply, std::string>> call_full_inner(const AccountScope& scope, std::string name,
                                                                     nlohmann::json arguments);
// A call on the job's, the scope's or the active account.
runtime::Task<std::expected<ToolReply, std::string>> call_full(std::string name, nlohmann::json arguments);

// What local agents are offered: only "higgsfield_models_explore".
runtime::Task<std::vector<ConnectorTool>> all_tools();

runtime::Task<ConnectorStatus> status_of(ConnectorId connector);
runtime::Task<std::vector<ConnectorStatus>> statuses();
runtime::Task<std::vector<ConnectorId>> connected();

}  // namespace tavik::mcp_connector
