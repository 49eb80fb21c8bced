#include "mcp_connector/connector_id.hpp"

#include <fmt/format.h>

namespace tavik::mcp_connector {

std::string_view key(ConnectorId id) {
    for (const auto& variant : json::Codec<ConnectorId>::variants) {
        if (variant.value == id) return variant.name;
    }
    return "";
}

bool owns_tool(ConnectorId id, std::string_view tool_name) {
    const auto prefix = key(id);
    return tool_name.size() > prefix.size() && tool_name.starts_with(prefix) && tool_name[prefix.size()] == '_';
}

std::optional<ConnectorId> from_tool_name(std::string_view tool_name) {
    for (const auto id : all_connectors) {
        if (owns_tool(id, tool_name)) return id;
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

std::string_view scopes(ConnectorId id) {
    switch (id) {
        case ConnectorId::higgsfield: return "openid email offline_access";
        case ConnectorId::magnific: return "openid profile email offline_access mcp:custom-audience";
        case ConnectorId::runway: return "openid api:read_write";
        case ConnectorId::kling: return "generation.create generation.read account.credit.read";
        case ConnectorId::dreamina: return "";
        case ConnectorId::artlist: return "openid offline_access";
    }
    return "";
}

std::string describe(ConnectorId id, const McpError& error) {
    switch (error.kind) {
        case McpError::Kind::unauthorized:
            return fmt::format("{} sign-in expired \u2014 connect again (Preferences \u203a Models \u203a Connectors)",
                               label(id));
        case McpError::Kind::session_expired: return fmt::format("{} session ended; retry", label(id));
        case McpError::Kind::failed:
        case McpError::Kind::rpc: return fmt::format("{}: {}", label(id), error.message);
    }
    return std::string(label(id));
}

}  // namespace tavik::mcp_connector
