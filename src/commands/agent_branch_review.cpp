#include "commands/agent_branch_review.hpp"

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "agent/tools/execute.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/git_repo.hpp"
#include "state/git_repo/branch_diff_json.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::agent_tools {

namespace {

constexpr std::array<std::string_view, 24> kPageReadonlyTools = {
    "scene_get",           "find_media",           "watch_media",          "list_media_bin",
    "search_footage",      "scene_snapshot",       "watch_timeline",       "read_media_file",
    "preview_graphic",     "measure_loudness",     "look_at_sequence",     "list_vfx_previews",
    "stage_vfx_preview",   "get_project_model",    "read_project_file",    "analyze_cut_rhythm",
    "compare_vfx_preview", "browse_project_files", "search_project_files", "query_project_sqlite",
    "analyze_media_metadata", "inspect_project_sqlite", "inspect_project_catalog", "analyze_color_continuity",
};

// Names on the page's list whose tools edit the timeline (staging places a
// take, comparing is an undoable visibility edit). The page runs tools here
// without an agent turn or the user's review, so these are refused like any
// name off the list.
constexpr std::array<std::string_view, 2> kPageListedEditingTools = {"stage_vfx_preview", "compare_vfx_preview"};

bool is_page_listed_editing_tool(std::string_view name) {
    for (std::string_view tool : kPageListedEditingTools) {
        if (tool == name) return true;
    }
    return false;
}

TavikError branch_task_failed(std::string_view command, const char* what) {
    return TavikError(error_kind::Versioning{std::string(command) + " task panicked: " + what});
}

// Runs one read of the store on the blocking pool; a thrown failure becomes
// the command's Versioning error.
template <typename T, typename Work>
runtime::Task<Result<T>> on_blocking_pool(std::string_view command, Work work) {
    try {
        auto running = runtime::spawn_blocking(std::move(work));
        Result<T> done = co_await std::move(running);
        co_return done;
    } catch (const std::exception& e) {
        co_return std::unexpected(branch_task_failed(command, e.what()));
    }
}

}  // namespace

runtime::Task<Result<std::shared_ptr<state::GitRepo>>> require_git_repo(state::app::AppState& state) {
    std::shared_ptr<state::GitRepo> repo;
    {
        auto slot = co_await state.project.git_repo.read();
        repo = *slot;
    }
    if (!repo) {
        co_return std::unexpected(TavikError(error_kind::Versioning{"no project is open — open or create a project first"}));
    }
    co_return repo;
}

runtime::Task<Result<std::string>> agent_branch_file(std::shared_ptr<state::ProjectSession> session,
                                                     std::string branch_name, std::string path) {
    auto repo = co_await require_git_repo(session->state());
    if (!repo) co_return std::unexpected(std::move(repo.error()));
    auto work = [store = std::move(*repo), branch = std::move(branch_name), file = std::move(path)] {
        return store->branch_file(branch, file);
    };
    auto read = co_await on_blocking_pool<std::string>("agent_branch_file", std::move(work));
    co_return read;
}

runtime::Task<Result<std::vector<state::BranchDiffFile>>> agent_branch_diff(
    std::shared_ptr<state::ProjectSession> session, std::string branch_name) {
    auto repo = co_await require_git_repo(session->state());
    if (!repo) co_return std::unexpected(std::move(repo.error()));
    auto work = [store = std::move(*repo), branch = std::move(branch_name)] { return store->branch_diff(branch); };
    auto diff = co_await on_blocking_pool<std::vector<state::BranchDiffFile>>("agent_branch_diff", std::move(work));
    co_return diff;
}

runtime::Task<Result<std::optional<std::string>>> agent_pending_branch(std::shared_ptr<state::ProjectSession> session,
                                                                      std::string session_id) {
    std::shared_ptr<state::GitRepo> repo;
    {
        auto slot = co_await session->state().project.git_repo.read();
        repo = *slot;
    }
    // A window without history has nothing pending; that is no failure.
    if (!repo) co_return std::optional<std::string>{};
    auto work = [store = std::move(repo), id = std::move(session_id)] { return store->pending_agent_branch(id); };
    auto pending = co_await on_blocking_pool<std::optional<std::string>>("agent_pending_branch", std::move(work));
    co_return pending;
}

runtime::Task<std::optional<shell_review::ReviewReason>> agent_shell_command_review(std::string command) {
    co_return shell_review::review(command);
}

bool is_page_readonly_tool(std::string_view name) {
    for (std::string_view tool : kPageReadonlyTools) {
        if (tool == name) return true;
    }
    return false;
}

runtime::Task<Result<ClientToolExecutionResult>> agent_run_readonly_tool(platform::AppHandle* app,
                                                                        std::shared_ptr<state::ProjectSession> session,
                                                                        std::string name, nlohmann::json arguments) {
    if (!is_page_readonly_tool(name) || is_page_listed_editing_tool(name)) {
        co_return std::unexpected(TavikError(error_kind::AgentToolRejected{name + " cannot run outside an agent session"}));
    }
    if (app == nullptr) co_return std::unexpected(TavikError::internal("agent_run_readonly_tool: no application"));
    std::string text = arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto running = execute_tool(std::move(name), std::move(text), *app, session->shared_state(), false);
    ToolOutcome outcome = co_await std::move(running);
    co_return ClientToolExecutionResult{std::move(outcome.result), outcome.is_error};
}

Result<void> register_branch_review_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    if (auto done = ipc::bind_command(dispatcher, "agent_branch_file", &agent_branch_file, ipc::arg::session("state"),
                                      json<std::string>("branchName"), json<std::string>("path"));
        !done) {
        return done;
    }
    if (auto done = ipc::bind_command(dispatcher, "agent_branch_diff", &agent_branch_diff, ipc::arg::session("state"),
                                      json<std::string>("branchName"));
        !done) {
        return done;
    }
    if (auto done = ipc::bind_command(dispatcher, "agent_pending_branch", &agent_pending_branch,
                                      ipc::arg::session("state"), json<std::string>("sessionId"));
        !done) {
        return done;
    }
    if (auto done = ipc::bind_command(dispatcher, "agent_shell_command_review", &agent_shell_command_review,
                                      json<std::string>("command"));
        !done) {
        return done;
    }
    return ipc::bind_command(dispatcher, "agent_run_readonly_tool", &agent_run_readonly_tool, ipc::arg::app("app"),
                             ipc::arg::session("state"), json<std::string>("name"), json<nlohmann::json>("arguments"));
}

}  // namespace tavik::commands::agent_tools
