#include "commands/collab_media/workspace_root.hpp"

#include "commands/project/workspace_root.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::collab_media {

runtime::Task<std::optional<std::filesystem::path>> workspace_root(const state::ProjectSession& session) {
    auto project = co_await session.state().project.project.read();
    co_return project::workspace_root_for_project(*project);
}

}  // namespace tavik::commands::collab_media
