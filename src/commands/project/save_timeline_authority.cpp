#include "commands/project/save_timeline_authority.hpp"

#include <nlohmann/json.hpp>

#include "commands/project/convert_legacy_state.hpp"
#include "commands/project/project_sync_catalog.hpp"
#include "state/local_project_catalog.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {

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
