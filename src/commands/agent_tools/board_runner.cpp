#include "commands/agent_tools/board_runner.hpp"

#include <utility>

#include "agent/tools/tool_result.hpp"
#include "commands/agent_tools/board.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::agent_tools::board {

runtime::Task<ToolOutcome> run_board_tool(ToolCall call) {
    BoardEnv env;
    env.app = call.app;
    env.state = call.state;
    if (call.app != nullptr) {
        env.client = call.app->managed().get<server::TavikServerClient>();
        if (call.state) env.session = state::session_of(call.app->managed(), *call.state);
    }
    if (env.state && !env.session) {
        // A window state outside the session registry (a test's bare state)
        // still has its own project id to guard.
        env.session = std::make_shared<state::ProjectSession>(env.state);
    }
    auto running = execute(std::move(env), std::move(call.name), std::move(call.args), call.ctx.tool_call_id);
    auto reply = co_await std::move(running);
    if (!reply) co_return ToolOutcome{tool_result::error_json(reply.error()), true};
    co_return ToolOutcome{std::move(*reply), false};
}

}  // namespace tavik::commands::agent_tools::board
