#include "persistence/sync/project_sync_timeline_pass.hpp"

namespace tavik::commands::project::project_sync_timeline_pass {

runtime::Task<void> run(platform::AppHandle& /*app*/, state::app::AppState& /*state*/,
                        const server::TavikServerClient& /*client*/, const server::AccountBearer& /*bearer*/,
                        const types::project_model::ProjectId& /*project_id*/) {
    co_return;
}

runtime::Task<void> note_unsent_timeline(state::app::AppState& /*state*/,
                                         const state::local_project_repository::ProjectSyncState& /*sync_state*/) {
    co_return;
}

}  // namespace tavik::commands::project::project_sync_timeline_pass
