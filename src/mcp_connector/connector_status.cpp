// The status forms' codecs, compiled once for every unit that writes them.

#include "mcp_connector/connector_status.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::ConnectorAccountSummary);
TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::ConnectorStatus);
TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::ConnectorLoginPoll);
