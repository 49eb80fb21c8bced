#pragma once
// A connector's tool as an agent sees it: the provider's name behind the
// connector's id and "_", so that a call finds its way back
// (`from_tool_name`), and the description behind the label in brackets so
// that the agent knows whose tool it is.

#include <optional>
#include <string>

#include "mcp_connector/connector_id.hpp"
#include "utils/json/value.hpp"

namespace tavik::mcp_connector {

struct ConnectorTool {
    std::string name;
    std::string description;
    nlohmann::json input_schema;

    bool operator==(const ConnectorTool&) const = default;
};

// One entry of a tools/list answer as the connector's tool; none when its
// "name" is not a string. A missing "inputSchema" becomes an empty object
// schema; a present one, null included, is copied unchanged.
std::optional<ConnectorTool> prefixed_tool(ConnectorId id, const nlohmann::json& entry);

}  // namespace tavik::mcp_connector

template <>
struct tavik::json::Codec<tavik::mcp_connector::ConnectorTool>
    : tavik::json::Record<tavik::mcp_connector::ConnectorTool, "ConnectorTool"> {
    using T = tavik::mcp_connector::ConnectorTool;
    static constexpr auto fields = std::tuple{
        field<"name">(&T::name),
        field<"description">(&T::description),
        field<"input_schema">(&T::input_schema),
    };
};

TAVIK_JSON_EXTERN(tavik::mcp_connector::ConnectorTool);
