#include "persistence/sync/project_sync_timeline_checkpoint.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync.hpp"

namespace tavik::commands::project::project_sync_timeline_checkpoint {

namespace repo = state::local_project_repository;
using types::project_model::ProjectId;

runtime::Task<Result<void>> record_synced_checkpoint(platform::AppHandle&, state::app::AppState&,
                                                     const state::LocalProjectCatalog&, ProjectId) {
    co_return std::unexpected(TavikError::internal(std::string(kCheckpointNotBuilt)));
}

runtime::Task<Result<void>> checkpoint(platform::AppHandle& app, state::app::AppState& state) {
    auto lifecycle = co_await state.project.lifecycle->lock();
    std::optional<ProjectId> project_id;
    {
        auto id = co_await state.project.project_id.read();
        project_id = *id;
    }
    if (!project_id) co_return Result<void>{};
    const auto catalog = state::LocalProjectCatalog::for_app(app);
    auto repository = catalog.repository();
    if (!repository) co_return Result<void>{};
    auto read = [shared = *repository, id = *project_id] {
        repo::SqliteProjectSync sync(shared);
        return sync.project_sync_state(id);
    };
    auto sync_state = co_await runtime::spawn_blocking(std::move(read));
    if (!sync_state) {
        // A team project waiting for its activation is not synced yet.
        if (std::holds_alternative<repo::repository_error::TeamRequiresSync>(sync_state.error().kind())) {
            co_return Result<void>{};
        }
        co_return std::unexpected(error_kind::ProjectRepository{sync_state.error().to_string()});
    }
    if (sync_state->mode.synced() == nullptr) co_return Result<void>{};
    co_return co_await record_synced_checkpoint(app, state, catalog, *project_id);
}

}  // namespace tavik::commands::project::project_sync_timeline_checkpoint
