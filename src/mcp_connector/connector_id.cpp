#include "mcp_connector/connector_id.hpp"

#include <string>

namespace tavik::mcp_connector {

std::optional<ConnectorId> from_tool_name(std::string_view tool_name) {
    for (const auto& variant : json::Codec<ConnectorId>::variants) {
        if (tool_name.starts_with(std::string(variant.name) + "_")) return variant.value;
    }
    return std::nullopt;
}

std::string_view label(ConnectorId id) {
    switch (id) {
        case ConnectorId::higgsfield: return "Higgsfield";
        case ConnectorId::magnific: return "Magnific";
        case ConnectorId::runway: return "Runway";
        case ConnectorId::kling: return "Kling";
        case ConnectorId::dreamina: return "Dreamina";
        case ConnectorId::artlist: return "Artlist";
    }
    return "";
}

}  // namespace tavik::mcp_connector

