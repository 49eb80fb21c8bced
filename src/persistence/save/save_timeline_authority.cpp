#include "persistence/save/save_timeline_authority.hpp"

#include <nlohmann/json.hpp>

#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/save/save_token.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {

runtime::Task<Result<void>> persist_timeline_authority_before_materialization(
    TimelinePersistence plan, const types::ProjectState& snapshot, const state::LocalProjectCatalog& catalog,
    state::app::AppState& state, const ProjectSaveToken& token, types::project_model::ProjectId project_id) {
    auto assets = assets_persistence(snapshot);
    if (!assets) co_return std::unexpected(std::move(assets.error()));
    types::ProjectState live;
    {
        auto project = co_await state.project.project.read();
        live = *project;
    }
    nlohmann::json edits = token.portable_edits;
    auto persisted = co_await project_sync_catalog::persist_timeline_transaction_in_catalog(
        catalog, live, std::string(SAVE_TIMELINE_REASON), project_id, std::move(plan), std::move(*assets),
        std::move(edits));
    if (!persisted) co_return persisted;
    state.project.timeline_journal()->acknowledge(token.edits);
    co_return persisted;
}

runtime::Task<Result<void>> persist_reloaded_timeline_authority(const state::LocalProjectCatalog& catalog,
                                                                const types::ProjectState& project,
                                                                std::string reason,
                                                                types::project_model::ProjectId project_id) {
    auto persistence = timeline_persistence(project);
    if (!persistence) co_return std::unexpected(std::move(persistence.error()));
    auto assets = assets_persistence(project);
    if (!assets) co_return std::unexpected(std::move(assets.error()));
    co_return co_await project_sync_catalog::persist_timeline_transaction_in_catalog(
        catalog, project, std::move(reason), project_id, std::move(*persistence), std::move(*assets),
        nlohmann::json::array());
}

}  // namespace tavik::commands::project
