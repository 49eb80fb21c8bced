#pragma once
// Where the connectors' servers are: the MCP endpoint of each provider and
// the product's public addresses that a client registration names. These
// are settings, not built in: this build ships no provider endpoint, so a
// connector without one cannot sign in or be called until it is
// configured (tests point them at stand-ins on this machine).
//
// A value comes from `set_connector_settings` when a caller set one, else
// from the environment ("TAVIK_MCP_ENDPOINT_KLING" and so on,
// "TAVIK_MCP_CLIENT_URI", "TAVIK_MCP_CLIENT_METADATA_URL"), else it is
// empty.

#include <array>
#include <optional>
#include <string>

#include "mcp_connector/connector_id.hpp"

namespace tavik::mcp_connector {

// Dreamina is never dialled; its endpoint only names the child process.
inline constexpr std::string_view kDreaminaEndpoint = "stdio://tavik-dreamina";

struct ConnectorSettings {
    std::array<std::optional<std::string>, all_connectors.size()> endpoints;  // by registry order
    std::optional<std::string> client_uri;
    std::optional<std::string> client_metadata_url;
};

// Replaces the settings of the process (none restores the environment's).
void set_connector_settings(std::optional<ConnectorSettings> settings);

// The connector's MCP endpoint; empty when none is configured.
std::string endpoint(ConnectorId connector);
std::string client_uri();
std::string client_metadata_url();

}  // namespace tavik::mcp_connector
