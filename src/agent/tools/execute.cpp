#include "agent/tools/execute.hpp"

#include <utility>

#include "agent/tools/tool_result.hpp"
#include "utils/log.hpp"

namespace tavik::commands::agent_tools {

runtime::Task<ToolOutcome> execute_tool(std::string name, std::string args, platform::AppHandle& app,
                                        std::shared_ptr<state::app::AppState> state, bool staged_apply) {
    runtime::Task<ToolOutcome> running =
        execute_tool_ctx(std::move(name), std::move(args), app, std::move(state), ToolCtx{}, staged_apply);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> execute_tool_ctx(std::string name, std::string args, platform::AppHandle& app,
                                            std::shared_ptr<state::app::AppState> state, ToolCtx ctx,
                                            bool staged_apply) {
    // The call's inputs live on the heap for the call, so the entry's own
    // frame stays small whatever the arguments hold.
    auto call = std::make_unique<ToolCall>(
        ToolCall{std::move(name), std::move(args), &app, std::move(state), std::move(ctx), staged_apply});
    runtime::Task<ToolOutcome> running = dispatch_tool(std::move(*call));
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

bool on_runtime_thread() {
    return runtime::async_pool().get_executor().running_in_this_thread() ||
           runtime::blocking_pool().get_executor().running_in_this_thread();
}

ToolOutcome execute_tool_blocking(std::string name, std::string args, platform::AppHandle& app,
                                  std::shared_ptr<state::app::AppState> state, bool staged_apply) {
    if (on_runtime_thread()) {
        log::error("agent_tools", "a run-time thread asked to block on a tool call", {{"tool", name}});
        return {tool_result::error_json("internal: " + name + " was called from a run-time thread"), true};
    }
    return runtime::block_on(execute_tool(std::move(name), std::move(args), app, std::move(state), staged_apply));
}

}  // namespace tavik::commands::agent_tools
