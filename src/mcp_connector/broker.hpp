#pragma once
// The model search across every signed-in connector ("connector_models_search"):
// each connector's "models_explore" listing read into short model entries,
// kept ten minutes per connector, kind and account, and ranked against the
// agent's words. Searching never generates anything and costs nothing.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp_connector/client_reply.hpp"
#include "mcp_connector/connector_id.hpp"
#include "mcp_connector/connector_tool.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/value.hpp"

namespace tavik::mcp_connector::broker {

inline constexpr std::size_t kResultLimit = 5;
inline constexpr int kListingLimit = 100;

ConnectorTool definition();

// Always a search result: {"models", "limit", "unavailable"}.
runtime::Task<nlohmann::json> search(nlohmann::json arguments);

// One connector's entries of one kind ("image", "video"), from the cache
// when it is fresh for the active account; else the unavailable record.
runtime::Task<std::variant<std::vector<nlohmann::json>, nlohmann::json>> rows(ConnectorId connector,
                                                                              std::string kind);

std::vector<nlohmann::json> listed_items(const ToolReply& reply);
std::optional<nlohmann::json> entry(ConnectorId connector, std::string_view kind, const nlohmann::json& item);
std::vector<nlohmann::json> rank(std::vector<nlohmann::json> entries, std::string_view query);

// Drops the connector's cached listings (both kinds).
void forget(ConnectorId connector);

}  // namespace tavik::mcp_connector::broker
