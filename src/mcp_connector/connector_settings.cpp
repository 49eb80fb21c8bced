#include "mcp_connector/connector_settings.hpp"

#include <cstdlib>
#include <mutex>


namespace tavik::mcp_connector {
namespace {

std::mutex& connector_settings_lock() {
    static std::mutex lock;
    return lock;
}

std::optional<ConnectorSettings>& connector_settings_override() {
    static std::optional<ConnectorSettings> value;
    return value;
}

std::string connector_env_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
}

std::size_t connector_index(ConnectorId connector) {
    for (std::size_t i = 0; i < all_connectors.size(); ++i) {
        if (all_connectors[i] == connector) return i;
    }
    return 0;
}

}  // namespace

void set_connector_settings(std::optional<ConnectorSettings> settings) {
    std::scoped_lock guard(connector_settings_lock());
    connector_settings_override() = std::move(settings);
}

std::string endpoint(ConnectorId connector) {
    if (connector == ConnectorId::dreamina) return std::string(kDreaminaEndpoint);
    {
        std::scoped_lock guard(connector_settings_lock());
        if (const auto& set = connector_settings_override()) return set->endpoints[connector_index(connector)].value_or("");
    }
    std::string name = "TAVIK_MCP_ENDPOINT_";
    for (const char c : key(connector)) name.push_back(static_cast<char>(c - 'a' + 'A'));
    return connector_env_value(name);
}

std::string client_uri() {
    {
        std::scoped_lock guard(connector_settings_lock());
        if (const auto& set = connector_settings_override()) return set->client_uri.value_or("");
    }
    return connector_env_value("TAVIK_MCP_CLIENT_URI");
}

std::string client_metadata_url() {
    {
        std::scoped_lock guard(connector_settings_lock());
        if (const auto& set = connector_settings_override()) return set->client_metadata_url.value_or("");
    }
    return connector_env_value("TAVIK_MCP_CLIENT_METADATA_URL");
}

}  // namespace tavik::mcp_connector
