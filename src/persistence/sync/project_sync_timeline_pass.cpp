#include "persistence/sync/project_sync_timeline_pass.hpp"

#include "persistence/sync/project_sync_media.hpp"
#include "persistence/sync/project_sync_timeline_live.hpp"
#include "persistence/sync/project_sync_timeline_overlay.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "state/project_sessions.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"

namespace tavik::commands::project::project_sync_timeline_pass {

runtime::Task<void> run(platform::AppHandle& app, state::app::AppState& state, const server::TavikServerClient& client,
                        const server::AccountBearer& bearer, const types::project_model::ProjectId& project_id) {
    const types::project_model::ProjectId project = project_id;
    // A project the catalogue holds no timeline document for (a canvas-only
    // record) has no timeline to keep in step, nor files it names.
    {
        auto repository = state::LocalProjectCatalog::for_app(app).repository();
        if (!repository) co_return;
        auto head = state::local_project_repository::load_project_document_head(
            **repository, project, types::project_model::DocumentKind::Timeline);
        if (!head || !*head) co_return;
    }
    server::AccountBearer captured = bearer;
    auto outcome = co_await project_sync_timeline_live::run(app, state, client, std::move(captured), project);
    (void)project_sync_timeline_overlay::note_timeline_outcome(project, outcome);
    // The files the agreed document names move after it, in the background.
    if (auto session = state::session_of(app.managed(), state)) {
        project_sync_media::spawn_media_transfer(&app, std::move(session), project.uuid());
    }
}

runtime::Task<void> note_unsent_timeline(state::app::AppState& state,
                                         const state::local_project_repository::ProjectSyncState& sync_state) {
    project_sync_timeline_overlay::SyncBinding binding;
    binding.project = sync_state.project_id;
    if (const auto* synced = sync_state.mode.synced()) binding.account_id = synced->account_id;
    binding.server_origin = sync_state.server_origin;
    co_await project_sync_timeline_overlay::note_unsent_timeline(state, std::move(binding));
}

}  // namespace tavik::commands::project::project_sync_timeline_pass
