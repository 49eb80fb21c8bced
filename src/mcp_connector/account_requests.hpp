#pragma once
// Which saved account a connector operation runs under. A call is pinned
// to one account by an `AccountScope` handed down through every call it
// makes, so that a call started for one account stays on it while the user
// selects another; work started elsewhere begins unscoped and uses the
// connector's active account.

#include <expected>
#include <optional>
#include <string>

#include "mcp_connector/accounts.hpp"
#include "mcp_connector/client_reply.hpp"
#include "mcp_connector/connector_id.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/value.hpp"

namespace tavik::mcp_connector {

// A (connector, account key) pair, or none. Scopes nest by replacement:
// the inner one is what the callee receives.
struct AccountScope {
    std::optional<ConnectorId> connector;
    std::string key;
};

// Scopes travel by reference through awaited calls and are built as named
// locals, never as temporaries of an awaited expression.
inline AccountScope scope_of(ConnectorId id, const std::string& account_key) {
    AccountScope scope;
    scope.connector = id;
    scope.key = account_key;
    return scope;
}

}  // namespace tavik::mcp_connector

namespace tavik::mcp_connector::account_requests {

// The scope's key when it is for this connector.
std::optional<std::string> current_key(const AccountScope& scope, ConnectorId connector);

// The scoped account of the connector, else its active one; the store's
// error when that is not connected.
runtime::Task<std::expected<SavedAccount<ConnectorCredential>, std::string>> selected(const AccountScope& scope,
                                                                                     ConnectorId connector);
runtime::Task<std::expected<std::string, std::string>> active_key(const AccountScope& scope, ConnectorId connector);

// The account-aware entry of every connector tool call: a job id bound to
// an account, else the caller's key, else (for result polls) the legacy
// account, else the scope's or the active account; then the inner call
// scoped to it, and the reply's new job ids bound to it.
runtime::Task<std::expected<ToolReply, std::string>> call(const AccountScope& scope, std::optional<std::string> key,
                                                          std::string name, nlohmann::json arguments);

}  // namespace tavik::mcp_connector::account_requests
