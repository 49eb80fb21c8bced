#pragma once
// One provider tool called on the account a request is pinned to (else the
// connector's selected one), and the small readers of its reply that every
// generation adapter and the balance reader share.

#include <string>
#include <string_view>

#include "mcp_connector/account_requests.hpp"
#include "mcp_connector/adapter_readers.hpp"
#include "mcp_connector/client_reply.hpp"
#include "mcp_connector/connector_id.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/value.hpp"

namespace tavik::mcp_connector::adapters {

// The provider's reply, an error reply included; the account, session and
// MCP failures as their sentences.
runtime::Task<std::expected<ToolReply, std::string>> raw(const AccountScope& scope, ConnectorId connector,
                                                         std::string tool, nlohmann::json arguments);
// As `raw`, with an error reply a failure of its first line.
runtime::Task<std::expected<ToolReply, std::string>> read(const AccountScope& scope, ConnectorId connector,
                                                          std::string tool, nlohmann::json arguments);
// The structured value, else the one JSON document that runs from the
// text's first brace to its end, else null.
nlohmann::json payload(const ToolReply& reply);

}  // namespace tavik::mcp_connector::adapters
