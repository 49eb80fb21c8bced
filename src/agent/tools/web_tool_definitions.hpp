#pragma once
// What the hosted agent is told of the two web tools it may call as client
// tools: their names, the texts that steer how it searches and reports what
// it saw, and the JSON Schemas of their arguments (object keys sorted, as
// the JSON layer writes them).

#include <vector>

#include "mcp_connector/connector_tool.hpp"

namespace tavik::commands::agent_tools::web {

// `web_search`, then `web_fetch`.
std::vector<mcp_connector::ConnectorTool> tool_definitions();

}  // namespace tavik::commands::agent_tools::web
