#pragma once
// The page's look at the agent's work without running a turn: what an agent
// branch changed against main, one file as the branch has it, which branch a
// chat session left with unmerged work, why a shell command needs the
// user's attention, and one read-only tool run from the page.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/client_tool.hpp"
#include "agent/tools/shell_review.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/git_repo/types.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class GitRepo;
class ProjectSession;
namespace app {
class AppState;
}
}  // namespace tavik::state

namespace tavik::commands::agent_tools {

// The window's history store; Versioning "no project is open — open or
// create a project first" when the window has none.
runtime::Task<Result<std::shared_ptr<state::GitRepo>>> require_git_repo(state::app::AppState& state);

// The text of `path` in the tip commit of the local branch.
runtime::Task<Result<std::string>> agent_branch_file(std::shared_ptr<state::ProjectSession> session,
                                                     std::string branch_name, std::string path);

// Every file the branch changed against main, ordered by path.
runtime::Task<Result<std::vector<state::BranchDiffFile>>> agent_branch_diff(
    std::shared_ptr<state::ProjectSession> session, std::string branch_name);

// The session's agent branch that still holds unmerged changes; none also
// when the window has no history store.
runtime::Task<Result<std::optional<std::string>>> agent_pending_branch(std::shared_ptr<state::ProjectSession> session,
                                                                      std::string session_id);

runtime::Task<std::optional<shell_review::ReviewReason>> agent_shell_command_review(std::string command);

// The tools the page may run outside an agent turn, matched byte for byte.
bool is_page_readonly_tool(std::string_view name);

// AgentToolRejected "{} cannot run outside an agent session" for a name
// outside the read-only list (nothing runs); otherwise the dispatcher's
// outcome, a tool failure included, as the command's answer.
runtime::Task<Result<ClientToolExecutionResult>> agent_run_readonly_tool(platform::AppHandle* app,
                                                                        std::shared_ptr<state::ProjectSession> session,
                                                                        std::string name, nlohmann::json arguments);

Result<void> register_branch_review_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::agent_tools
