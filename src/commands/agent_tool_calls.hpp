#pragma once
// The page's side of the hosted agent's client tool calls: running one
// (`agent_execute_client_tool`, also as `agent_execute_client_tool_cmd`),
// submitting a result of its own (`agent_submit_tool_result`), asking a
// running call to stop (`agent_cancel_tool`) and a local turn's card waiting
// for the user (`agent_tool_waits_for_user`).

#include <string>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::agent_tools {

// The cancel request for `tool_call_id`; the call sees it at its next poll.
void agent_cancel_tool(std::string tool_call_id);

// The page's notice that a local turn's card now waits for the user; true
// when a waiting card took it.
bool agent_tool_waits_for_user(std::string tool_call_id);

Result<void> register_tool_call_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::agent_tools
