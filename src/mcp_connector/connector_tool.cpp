#include "mcp_connector/connector_tool.hpp"

#include <fmt/format.h>

TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::ConnectorTool);

namespace tavik::mcp_connector {

std::optional<ConnectorTool> prefixed_tool(ConnectorId id, const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) return std::nullopt;
    const auto description = entry.find("description");
    const std::string provider_description =
        description != entry.end() && description->is_string() ? description->get<std::string>() : std::string();
    const auto schema = entry.find("inputSchema");
    return ConnectorTool{
        .name = fmt::format("{}_{}", key(id), name->get_ref<const std::string&>()),
        .description = fmt::format("[{}] {}", label(id), provider_description),
        .input_schema = schema != entry.end()
                            ? *schema
                            : nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}},
    };
}

}  // namespace tavik::mcp_connector
