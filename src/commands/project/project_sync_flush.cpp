#include "commands/project/project_sync_flush.hpp"

#include "utils/log.hpp"

namespace tavik::commands::project {

void spawn_project_sync_flush(platform::AppHandle& /*app*/, std::shared_ptr<state::app::AppState> state) {
    if (!state) return;
    log::debug("tavik_app_lib::commands::project::project_sync_flush", "project sync flush requested");
}

}  // namespace tavik::commands::project
