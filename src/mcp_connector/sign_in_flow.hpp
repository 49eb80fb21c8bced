#pragma once
// "Sign in to this connector" from the page's request to a saved, selected
// account: the one pending sign-in of the connector (a newer one, the cancel
// command or a sign-out ends it), the browser sign-in, the account's
// identity, the store, and the accounts-changed event.
//
// Only the newest sign-in may store what it got. The check that it still is
// and the write of the account are one step under the credential store's
// lock, which sign-outs and every other change also take, so a
// cancellation cannot fall between them; the connector runtime's own mutex
// is held only for the check itself, never across the awaited write.

#include <expected>
#include <optional>
#include <string>

#include "mcp_connector/connector_status.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace tavik::mcp_connector {

runtime::Task<std::expected<ConnectorStatus, std::string>> login(platform::AppHandle* app, ConnectorId connector,
                                                                 std::optional<std::string> locale,
                                                                 std::optional<std::string> account_key);

}  // namespace tavik::mcp_connector
