#include "persistence/sync/project_sync_team_settings.hpp"

#include <utility>

#include "persistence/open/new_open_support.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"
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

    repo::SqliteProjectSync sync(*repository);
    auto sync_state = sync.project_sync_state(project_id);
    // A team project whose sync is not set up yet (its binding still to
    // come) keeps the change as a local revision; the binding's first
    // refresh reconciles it.
    const bool not_bound = !sync_state && sync_state.error().as<repo::repository_error::TeamRequiresSync>();
    if (!sync_state && !not_bound) return std::unexpected(map_repository_error(sync_state.error()));
    const auto* synced = sync_state ? sync_state->mode.synced() : nullptr;
    if (!not_bound && synced == nullptr) {
        return std::unexpected(TavikError::edit_rejected("A Team Project syncs with its server"));
    }

    // The team's flow sends only commits labelled as team settings.
    const std::string label = "team-project-settings." + std::string(reason);
    auto prepared = project_sync_catalog::prepare_project_settings_commit(std::move(**current), std::move(state),
                                                                          std::move(*hash), label);
    project_sync_catalog::stamp_saved_at(prepared, project.project_info.modified_at);
    prepared.request.project_metadata =
        repo::CommitProjectMetadata{project.project_info.name, project.project_info.modified_at};
    if (not_bound) {
        auto committed = repo::commit_document(**repository, prepared.request);
        if (!committed) return std::unexpected(map_repository_error(committed.error()));
        return {};
    }
    auto intent_id = project_sync_catalog::prepared_intent_id(prepared.body);
    if (!intent_id) return std::unexpected(std::move(intent_id.error()));
    auto committed = sync.commit_document_with_sync_intent(
        prepared.request, repo::SyncIntentRequest{*intent_id, synced->account_id, std::move(prepared.body)},
        std::nullopt);
    if (!committed) return std::unexpected(map_repository_error(committed.error()));
    return {};
}

}  // namespace tavik::commands::project
