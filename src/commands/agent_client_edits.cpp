#include "commands/agent_client_edits.hpp"

#include <cmath>
#include <utility>

#include "agent/tools/execute.hpp"
#include "agent/tools/executor_model.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::agent_tools {

runtime::Task<Result<std::string>> agent_apply_edit(platform::AppHandle* app,
                                                    std::shared_ptr<state::ProjectSession> session,
                                                    std::string operation, nlohmann::json args) {
    // A string argument is handed on as its quoted text: the tool reports
    // its own argument error rather than the command guessing a shape.
    std::string text = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    runtime::Task<ToolOutcome> running =
        execute_tool(std::move(operation), std::move(text), *app, session->shared_state(), true);
    ToolOutcome outcome = co_await std::move(running);
    if (outcome.is_error) co_return std::unexpected(TavikError(error_kind::AgentToolRejected{std::move(outcome.result)}));
    co_return std::move(outcome.result);
}

runtime::Task<Result<std::string>> agent_get_project_source(std::shared_ptr<state::ProjectSession> session,
                                                            std::optional<double> focus_sec) {
    const double focus = focus_sec.value_or(0.0);
    if (!std::isfinite(focus) || focus < 0) {
        co_return std::unexpected(
            TavikError(error_kind::AgentToolRejected{"get_project_model: focus_sec must be finite and >= 0"}));
    }
    // The read lock is held while the view is printed, so the text is of one
    // state of the project.
    auto project = co_await session->state().project.project.read();
    auto answer = executor::project_model_object(*project, focus);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto source = answer->find("tavik_source");
    if (source == answer->end() || !source->is_string()) co_return std::string();
    co_return source->get<std::string>();
}

Result<void> register_client_edit_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "agent_apply_edit", &agent_apply_edit, ipc::arg::app("app"),
                           ipc::arg::session("state"), json<std::string>("operation"),
                           json<nlohmann::json>("args")));
    each(ipc::bind_command(dispatcher, "agent_get_project_source", &agent_get_project_source,
                           ipc::arg::session("state"), ipc::arg::optional<double>("focusSec")));
    return each.result();
}

}  // namespace tavik::commands::agent_tools
