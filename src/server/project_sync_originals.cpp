#include "server/project_sync_originals.hpp"

#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::commands::project::project_sync_originals {

bool is_synced(platform::AppHandle& app, const utils::Uuid& project) {
    auto repository = state::LocalProjectCatalog::for_app(app).repository();
    if (!repository) return false;
    state::local_project_repository::SqliteProjectSync sync(*repository);
    auto held = sync.project_sync_state(types::project_model::ProjectId(project));
    return held && held->mode.synced() != nullptr;
}

}  // namespace tavik::commands::project::project_sync_originals
