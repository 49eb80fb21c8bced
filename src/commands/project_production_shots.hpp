#pragma once
// The page's shot and vocabulary changes, the board read and the waiting
// creation check, as IPC commands. Each request is checked and normalised
// before any guard runs, so a refused request sends nothing and keeps
// nothing; what passes goes as one commit through the commit path.

#include <expected>
#include <string>

#include "commands/project_production.hpp"
#include "production_tracking/project_production_validation.hpp"
#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project_production {

using production_tracking::BulkUpdateProductionShotsRequest;
using production_tracking::CreateProductionShotRequest;
using production_tracking::PurgeProductionShotRequest;
using production_tracking::UpdateProductionShotRequest;
using production_tracking::UpdateProductionVocabularyRequest;

// The commit body and the shots it must show, or the request's first fault.
struct ShotCommit {
    nlohmann::json body;
    std::vector<ShotEffect> effects;
};
Checked<ShotCommit> shot_create_commit(CreateProductionShotRequest request);
Checked<ShotCommit> shot_update_commit(UpdateProductionShotRequest request);
Checked<ShotCommit> shot_purge_commit(const PurgeProductionShotRequest& request);
Checked<ShotCommit> shots_bulk_update_commit(BulkUpdateProductionShotsRequest request);
Checked<ShotCommit> vocabulary_update_commit(UpdateProductionVocabularyRequest request);

// A purge answered by the server must not list the shot any more, trashed or not.
Checked<> require_shot_purged(const ProductionCommitResult& result, std::string_view shot_id);

Result<void> register_shot_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_production
