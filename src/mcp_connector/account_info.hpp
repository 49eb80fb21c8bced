#pragma once
// Who a saved account is at the provider, and the user's label for it.
// Runway and Kling are asked through their identity tools ("whoami",
// "who_am_i"); the other connectors carry the identity in the token.

#include <expected>
#include <optional>
#include <string>

#include "mcp_connector/accounts.hpp"
#include "mcp_connector/connector_id.hpp"
#include "runtime/runtime.hpp"

namespace tavik::mcp_connector::account_info {

// The provider's identity tool of Runway and Kling (unprefixed); none for
// the connectors that are identified by their token.
std::optional<std::string_view> identity_tool(ConnectorId connector);

// A fresh sign-in identified, on a client of its own (no saved session).
runtime::Task<std::expected<IdentifiedAccount, std::string>> identify(ConnectorId connector,
                                                                      ConnectorCredential credential);

// A saved account's information after the label change (none keeps the
// label) and, for Runway and Kling, a lookup when the identity is missing
// or `refresh` asks for one and no label changes.
runtime::Task<std::expected<AccountInfo, std::string>> read_or_update(ConnectorId connector, std::string key,
                                                                      std::optional<std::string> label, bool refresh);

}  // namespace tavik::mcp_connector::account_info
