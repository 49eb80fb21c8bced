#include "agent/tools/execute.hpp"

#include <optional>
#include <utility>

#include "agent/tools/tool_result.hpp"
#include "agent/tools/video_time_call.hpp"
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
    // A call the model made (it has an id) writes its times as timecodes;
    // the tool reads seconds, and its result gets timecodes back at the
    // same rates.
    const bool timed = ctx.tool_call_id.has_value() && video_time::takes_times(name);
    if (timed) {
        runtime::Task<std::string> converting =
            video_time::tool_call_from_timecodes(state, *ctx.tool_call_id, name, std::move(args));
        std::string converted = co_await std::move(converting);
        args = std::move(converted);
    }
    std::optional<std::string> timed_args;
    if (timed) timed_args = args;
    // The call's inputs live on the heap for the call, so the entry's own
    // frame stays small whatever the arguments hold.
    auto call = std::make_unique<ToolCall>(
        ToolCall{name, std::move(args), &app, std::move(state), std::move(ctx), staged_apply});
    runtime::Task<ToolOutcome> running = dispatch_tool(std::move(*call));
    ToolOutcome outcome = co_await std::move(running);
    // Arguments that did not read because a timecode did not convert: say
    // which one and why.
    if (timed_args && outcome.is_error && outcome.result.find("invalid args for ") != std::string::npos) {
        if (auto unread = video_time::unread_timecode(name, *timed_args)) {
            outcome.result = tool_result::error_json("invalid args for " + name + ": " + *unread);
        }
    }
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
