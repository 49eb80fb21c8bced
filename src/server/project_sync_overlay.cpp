#include "server/project_sync_overlay.hpp"

namespace tavik::commands::project::project_sync {

ProjectWideSync project_wide_overlay(const types::project_model::ProjectId& /*project_id*/) { return {}; }

std::uint32_t waiting_saves(const state::local_project_repository::ProjectSyncState& /*state*/) { return 0; }

WaitingProductionEdits waiting_edits(const state::local_project_repository::ProjectSyncState& /*state*/) {
    return {};
}

}  // namespace tavik::commands::project::project_sync
