#include "persistence/sync/project_sync_timeline_checkpoint.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_timeline_operations.hpp"
#include "state/app/app_state.hpp"
#include "state/timeline_action.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync.hpp"

namespace tavik::commands::project::project_sync_timeline_checkpoint {

namespace repo = state::local_project_repository;
using types::project_model::ProjectId;

runtime::Task<Result<void>> record_synced_checkpoint(platform::AppHandle&, state::app::AppState& state,
                                                     const state::LocalProjectCatalog& catalog, ProjectId project_id) {
    types::ProjectState project;
    std::vector<state::TimelineEdit> edits;
    {
        auto current = co_await state.project.project.read();
        auto journal = state.project.timeline_journal();
        // An open drag's entries would be recorded before its final command;
        // the checkpoint is tried again once it has arrived.
        if (journal->has_live_edits()) {
            co_return std::unexpected(TavikError::edit_rejected(
                "A live edit is still in progress; the timeline checkpoint will retry after its final command"));
        }
        journal->bind(*current);
        edits = journal->entries();
        if (edits.empty()) co_return Result<void>{};
        project = *current;
    }
    auto portable = project_sync_timeline_operations::portable_edits(project, edits);
    if (!portable) co_return std::unexpected(std::move(portable.error()));
    auto persistence = timeline_persistence(project);
    if (!persistence) co_return std::unexpected(std::move(persistence.error()));
    auto assets = assets_persistence(project);
    if (!assets) co_return std::unexpected(std::move(assets.error()));
    std::string reason(kCheckpointReason);
    auto persisted = co_await project_sync_catalog::persist_timeline_transaction_in_catalog(
        catalog, project, std::move(reason), project_id, std::move(*persistence), std::move(*assets),
        std::move(*portable));
    if (!persisted) co_return persisted;
    state.project.timeline_journal()->acknowledge(edits);
    co_return Result<void>{};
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
