#pragma once
// The one entry of every agent tool call: the hosted agent's client tools,
// server-run native tools, the loopback MCP endpoint of local agents, the
// replay of an accepted change list and the page's read-only tool command.
// The entry never fails: unknown tools, bad arguments and tool failures all
// come back as an error outcome.

#include <memory>
#include <string>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools {

// `execute_tool_ctx` with a context that has no tool call id.
runtime::Task<ToolOutcome> execute_tool(std::string name, std::string args, platform::AppHandle& app,
                                        std::shared_ptr<state::app::AppState> state, bool staged_apply);

// Runs the dispatcher with exactly these inputs.
runtime::Task<ToolOutcome> execute_tool_ctx(std::string name, std::string args, platform::AppHandle& app,
                                            std::shared_ptr<state::app::AppState> state, ToolCtx ctx,
                                            bool staged_apply);

// `execute_tool` from a thread that is not one of the run time's (the
// loopback endpoint's request thread): the call runs on the run time and
// this thread waits for it. A run-time thread must never wait on the run
// time (it could wait on itself); such a call is refused with an error
// outcome instead of blocking.
ToolOutcome execute_tool_blocking(std::string name, std::string args, platform::AppHandle& app,
                                  std::shared_ptr<state::app::AppState> state, bool staged_apply);

// Whether the calling thread belongs to the run time's async or blocking
// pool.
bool on_runtime_thread();

}  // namespace tavik::commands::agent_tools
