#pragma once
// Where a local agent's tool call runs: tools of the product server on the
// server, `web_fetch`, `web_search` and a local canvas look in the
// application through the executor, every other tool as a card the chat page
// runs. Installed once at start-up into the loopback endpoint, which calls it
// on a request thread after the strict argument read.

#include <nlohmann/json.hpp>

#include "local_agent/mcp.hpp"

namespace tavik::commands::agent_tools::local_turn {

// One call's road. Never fails: failures are results with `isError` true.
// Blocks its (plain) thread until the outcome is known.
nlohmann::json run_turn_tool(const local_agent::mcp::TurnToolCall& call);

// Installs `run_turn_tool` as the endpoint's road, the cards' delivery of
// submitted results, the cards still waiting into the chat's list of active
// turns, and the forgetting of a card call's time conversion once no result
// will come back for it.
void install_local_turn_roads();

}  // namespace tavik::commands::agent_tools::local_turn
