#pragma once
// The page's two commands around the agent's view of the project:
// `agent_apply_edit` runs one tool as a change the user approved, and
// `agent_get_project_source` answers the timeline-language text the model
// reads (the `tavik_source` of get_project_model).

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/value.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::agent_tools {

// Runs `operation` with `args` written as compact JSON, staged and without a
// call id. A tool's error result becomes AgentToolRejected whose message is
// that result text.
runtime::Task<Result<std::string>> agent_apply_edit(platform::AppHandle* app,
                                                    std::shared_ptr<state::ProjectSession> session,
                                                    std::string operation, nlohmann::json args);

// The project's source text around `focus_sec` (0 when absent), narrowed
// when it is longer than the model's budget. AgentToolRejected
// "get_project_model: focus_sec must be finite and >= 0"; the conversion's
// ProjectCorrupted error as it stands.
runtime::Task<Result<std::string>> agent_get_project_source(std::shared_ptr<state::ProjectSession> session,
                                                            std::optional<double> focus_sec);

Result<void> register_client_edit_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::agent_tools
