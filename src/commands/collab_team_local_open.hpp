#pragma once
// A team project this device already holds as a configured local team
// project opens from its folder without asking the server.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::collab {

// The owner team of a project whose folder exists, whose catalogue entry
// is team-owned and whose Project Sync state reads; none otherwise (a
// team project without Project Sync included).
state::local_project_repository::RepositoryResult<std::optional<std::string>> configured_local_team_owner(
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository,
    const types::project_model::ProjectId& project_id);

// Not configured here: the server decides.
struct NotConfiguredLocally {};
using LocalTeamOpen = std::variant<NotConfiguredLocally, types::ProjectState, std::string>;

// The opened project, an error text, or not configured.
runtime::Task<LocalTeamOpen> open_configured_local_team_project(platform::AppHandle& app,
                                                                std::shared_ptr<state::ProjectSession> session,
                                                                types::project_model::ProjectId project_id,
                                                                std::string selected_team_id);

}  // namespace tavik::commands::collab
