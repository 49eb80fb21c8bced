#pragma once
// The outside generation connectors, as the page and the IPC layer name
// them: one JSON string each.

#include <optional>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::mcp_connector {

enum class ConnectorId { higgsfield, magnific, runway, kling, dreamina, artlist };

// The connector whose id and "_" begin a tool name, tried in declaration
// order; none for a tool of no connector.
std::optional<ConnectorId> from_tool_name(std::string_view tool_name);

// "Higgsfield", "Magnific", … as the user reads it.
std::string_view label(ConnectorId id);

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

