#include "collab/media/workspace_root.hpp"

#include "persistence/workspace/workspace_root.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::collab_media {

runtime::Task<std::optional<std::filesystem::path>> workspace_root(const state::ProjectSession& session) {
    co_return co_await workspace_root(session.state());
}

runtime::Task<std::optional<std::filesystem::path>> workspace_root(state::app::AppState& state) {
    auto project = co_await state.project.project.read();
    co_return project::workspace_root_for_project(*project);
}

}  // namespace tavik::commands::collab_media
