#include "persistence/sync/project_sync_timeline_changes.hpp"

#include "state/timeline_action.hpp"

namespace tavik::commands::project::project_sync_timeline_changes {

Result<std::vector<state::TimelineEdit>> sequence_changes(const nlohmann::json& /*previous*/,
                                                          const nlohmann::json& /*next*/, bool /*as_revert*/) {
    return std::vector<state::TimelineEdit>{};
}

}  // namespace tavik::commands::project::project_sync_timeline_changes
