#pragma once
// The board tools as the agent tool executor runs them: one runner for the
// nine names, handing the call to the board's single entry.

#include "agent/tools/dispatch.hpp"

namespace tavik::commands::agent_tools::board {

// The board's reply as the tool result, or {"error": message} flagged as an
// error result.
runtime::Task<ToolOutcome> run_board_tool(ToolCall call);

}  // namespace tavik::commands::agent_tools::board
