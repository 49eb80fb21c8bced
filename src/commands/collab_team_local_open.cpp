#include "commands/collab_team_local_open.hpp"

#include <system_error>

#include "commands/project/new_open.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::collab {

namespace repo = state::local_project_repository;

repo::RepositoryResult<std::optional<std::string>> configured_local_team_owner(
    std::shared_ptr<repo::SqliteProjectRepository> repository, const types::project_model::ProjectId& project_id) {
    auto location = repository->resolve_project_location(project_id);
    if (!location) return std::unexpected(std::move(location.error()));
    if (!*location) return std::optional<std::string>{};
    std::error_code ec;
    const std::filesystem::file_status found = std::filesystem::status(**location, ec);
    if (ec || !std::filesystem::exists(found)) return std::optional<std::string>{};
    auto entries = repository->list_project_entries();
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::optional<std::string> owner;
    for (const auto& entry : *entries) {
        if (entry.record.id != project_id) continue;
        if (const auto* team = entry.ownership.team()) owner = team->team_id;
        break;
    }
    if (!owner) return std::optional<std::string>{};
    repo::SqliteProjectSync records(std::move(repository));
    auto sync = records.project_sync_state(project_id);
    if (sync) return owner;
    if (sync.error().as<repo::repository_error::TeamRequiresSync>() != nullptr) return std::optional<std::string>{};
    return std::unexpected(std::move(sync.error()));
}

runtime::Task<LocalTeamOpen> open_configured_local_team_project(platform::AppHandle& app,
                                                                std::shared_ptr<state::ProjectSession> session,
                                                                types::project_model::ProjectId project_id,
                                                                std::string selected_team_id) {
    auto repository = state::LocalProjectCatalog::for_app(app).repository();
    if (!repository || !*repository) co_return LocalTeamOpen{std::string("local project catalog unavailable")};
    auto owner = configured_local_team_owner(*repository, project_id);
    if (!owner) co_return LocalTeamOpen{owner.error().to_string()};
    if (!*owner) co_return LocalTeamOpen{NotConfiguredLocally{}};
    if (**owner != selected_team_id) {
        co_return LocalTeamOpen{std::string("the project does not belong to the selected team")};
    }
    std::optional<repo::CatalogProjectOwnership> ownership = repo::CatalogProjectOwnership::team(**owner);
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    auto opened = co_await project::open_project_by_id_inner(app, std::move(state), project_id,
                                                             std::move(ownership));
    if (!opened) co_return LocalTeamOpen{opened.error().to_string()};
    co_return LocalTeamOpen{std::move(*opened)};
}

}  // namespace tavik::commands::collab
