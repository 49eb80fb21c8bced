#pragma once
// Recording a whole-state change of a window's project (an import, a
// restore, a reload) as timeline edits in its unsent-edit journal, so a
// synced project can ship them.
//
// Live sync and its journal do not exist in this build, so there is
// nothing to record into: the call succeeds and keeps nothing. Callers
// already treat a failure as the failure of their own step.

#include "error.hpp"

namespace tavik::commands::project::project_sync_timeline_operations {

// `as_revert` records changed sequences as reverts instead of imports.
template <class AppState, class ProjectState>
Result<void> record_import(const AppState& /*app_state*/, const ProjectState& /*before*/,
                           const ProjectState& /*after*/, bool /*as_revert*/) {
    return {};
}

}  // namespace tavik::commands::project::project_sync_timeline_operations
