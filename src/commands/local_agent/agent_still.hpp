#pragma once
// `agent_generate_image`: the page starts a still card the agent proposed,
// and the still is rendered on the user's ChatGPT plan and stored in the
// window's project (tools_imagegen does the work).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::local_agent {

// The stored still {"height","model","path","revised_prompt",
// "shown_to_user","width"}, or AgentToolRejected "generate_image: …".
runtime::Task<Result<nlohmann::json>> agent_generate_image(std::shared_ptr<state::ProjectSession> session,
                                                           std::string prompt, std::optional<std::string> size,
                                                           std::optional<std::string> model,
                                                           std::optional<std::vector<std::string>> references);

Result<void> register_agent_still_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::local_agent
