#include "persistence/auto_save/session_lock_release.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "state/app/app_state.hpp"
#include "state/session_lock.hpp"
#include "types/project_path.hpp"

namespace tavik::commands::auto_save {

runtime::Task<void> clear_session_lock_for_current_project(state::app::AppState& state) {
    std::optional<std::string> file_path;
    {
        auto project = co_await state.project.project.read();
        file_path = project->project_info.file_path;
    }
    if (file_path) {
        if (auto root = types::resolve_workspace_root(std::filesystem::path(*file_path))) {
            state::session_lock::remove_session_lock(*root);
        }
    }
    state.project.auto_save.stale_session_lock = false;
}

}  // namespace tavik::commands::auto_save
