#include "persistence/sync/project_sync_team_settings.hpp"

#include <utility>

#include "persistence/open/new_open_support.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/history.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {

namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;

Result<void> queue_team_project_settings(const state::LocalProjectCatalog& catalog,
                                         const types::project_model::ProjectId& project_id,
                                         const types::ProjectState& project, std::string_view reason) {
    auto repository = catalog.repository();
    if (!repository) return std::unexpected(catalog_unavailable_error(catalog));
    nlohmann::json state = project_sync_catalog::portable_project_settings_state(project, project_id);
    auto hash = project_sync_catalog::settings_content_hash(state);
    if (!hash) return std::unexpected(std::move(hash.error()));
    auto current = repo::load_project_document_by_key(**repository, project_id, DocumentKind::ProjectSettings, "");
    if (!current) return std::unexpected(map_repository_error(current.error()));
    if (!*current) {
        return std::unexpected(
            TavikError(error_kind::ProjectRepository{"Team Project has no cached Project settings document"}));
    }
    if ((*current)->content_hash == *hash) return {};
    auto prepared = project_sync_catalog::prepare_project_settings_commit(std::move(**current), std::move(state),
                                                                          std::move(*hash), reason);
    auto committed = repo::commit_document(**repository, prepared.request);
    if (!committed) return std::unexpected(map_repository_error(committed.error()));
    return {};
}

}  // namespace tavik::commands::project
