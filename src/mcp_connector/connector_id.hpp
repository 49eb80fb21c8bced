#pragma once
// The outside generation connectors, as the page and the IPC layer name
// them: one JSON string each.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "mcp_connector/mcp_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::mcp_connector {

enum class ConnectorId { higgsfield, magnific, runway, kling, dreamina, artlist };

// Every connector in registry order: status lists and tool-name lookups
// walk them in this order.
inline constexpr std::array<ConnectorId, 6> all_connectors{ConnectorId::higgsfield, ConnectorId::magnific,
                                                          ConnectorId::runway,     ConnectorId::kling,
                                                          ConnectorId::dreamina,   ConnectorId::artlist};

// The connector whose id and "_" begin a tool name, tried in declaration
// order; none for a tool of no connector.
std::optional<ConnectorId> from_tool_name(std::string_view tool_name);

// Whether the tool name begins with this connector's id and "_" (a
// case-sensitive byte prefix).
bool owns_tool(ConnectorId id, std::string_view tool_name);

// "higgsfield", "magnific", … as JSON, file names and tool prefixes spell it.
std::string_view key(ConnectorId id);

// "Higgsfield", "Magnific", … as the user reads it.
std::string_view label(ConnectorId id);

// The space-separated OAuth scopes asked for at sign-in; empty for Dreamina,
// which signs in with a device code.
std::string_view scopes(ConnectorId id);

// The sentence a user or an agent reads for a failed MCP operation.
std::string describe(ConnectorId id, const McpError& error);

}  // namespace tavik::mcp_connector

template <>
struct tavik::json::Codec<tavik::mcp_connector::ConnectorId>
    : tavik::json::Enum<tavik::mcp_connector::ConnectorId, "ConnectorId"> {
    using C = tavik::mcp_connector::ConnectorId;
    static constexpr auto variants = names<C>({{C::higgsfield, "higgsfield"},
                                               {C::magnific, "magnific"},
                                               {C::runway, "runway"},
                                               {C::kling, "kling"},
                                               {C::dreamina, "dreamina"},
                                               {C::artlist, "artlist"}});
};

