#pragma once
// The creation commands that choose their folder themselves: an untitled
// project or a named one in the managed projects folder (or under a parent
// the page names), and team projects, whose local half is built here from
// the directory creation, the folder claims and the window's state.
//
// The two local commands hold the creation gate from start to answer; a
// folder they claimed is removed again when creation fails and left it empty.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "persistence/open/new_open_team.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"
#include "types/settings.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::state::app {
class AppState;
}

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project {

// "Untitled Project", "Untitled Project 1" … in the managed projects folder,
// with the default settings; the project is named like its folder.
runtime::Task<Result<types::ProjectState>> create_local_project(platform::AppHandle& app,
                                                                std::shared_ptr<state::app::AppState> state);

// `name` in the managed projects folder, or under `parent_path` when given.
runtime::Task<Result<types::ProjectState>> create_managed_local_project(platform::AppHandle& app,
                                                                        std::shared_ptr<state::app::AppState> state,
                                                                        std::string name,
                                                                        types::ProjectSettings settings,
                                                                        std::optional<std::string> parent_path);

// Opens an existing folder of a team project in the window, the team as
// the requested owner: the open road's entry, handed in by whoever wires
// the team commands.
using ReopenTeamProject = std::function<runtime::Task<Result<void>>(
    platform::AppHandle& app, std::shared_ptr<state::app::AppState> state, std::filesystem::path root,
    std::string team_id)>;

// The open road's reopening of a team folder: `open_project_path_inner`
// with the team as the requested owner.
runtime::Task<Result<void>> reopen_through_open_road(platform::AppHandle& app,
                                                     std::shared_ptr<state::app::AppState> state,
                                                     std::filesystem::path root, std::string team_id);

// The local half of team creation for the window of `state`.
TeamLocalSide make_team_local_side(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                   std::shared_ptr<const server::TavikServerClient> client, ReopenTeamProject reopen);

// The folder claims of team creation: the managed projects folder resolved
// only when a claim needs it.
TeamRootClaims team_root_claims();

// Binds `create_local_project` and `create_managed_local_project`.
Result<void> register_managed_creation_commands(ipc::CommandDispatcher& dispatcher);

// Binds `init_team_directory_project` and `create_managed_team_project`,
// whose reopening of an earlier attempt's folder goes through `reopen`.
Result<void> register_team_creation_commands(ipc::CommandDispatcher& dispatcher, ReopenTeamProject reopen);
// As above, reopening through the open road.
Result<void> register_team_creation_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
