#include "persistence/active_root.hpp"

#include "state/app/app_state.hpp"
#include "types/project_path.hpp"

namespace tavik::commands::project::media_actions {

std::optional<std::string> project_root_of(const types::ProjectState& project) {
    if (!project.project_info.file_path) return std::nullopt;
    auto entry = types::WorkspaceEntryPath::parse(std::string_view(*project.project_info.file_path));
    if (!entry) return std::nullopt;
    return entry->root_path();
}

runtime::Task<std::optional<std::string>> active_project_root(state::app::AppState& app) {
    auto project = co_await app.project.project.read();
    co_return project_root_of(*project);
}

}  // namespace tavik::commands::project::media_actions
