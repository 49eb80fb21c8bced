#include "commands/project_ops/close.hpp"

#include <utility>

#include "app_setup.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::project_ops {

namespace {

// A new window's project, its two dates one reading of the clock.
types::ProjectState fresh_untitled_project() {
    types::ProjectState project = app_setup::untitled_project();
    project.project_info.modified_at = project.project_info.created_at;
    return project;
}

}  // namespace

runtime::Task<Result<std::optional<types::ProjectState>>> close_project_inner(state::app::AppState& state) {
    state::app::ProjectDomain& domain = state.project;

    // Dropping the watcher stops it.
    std::optional<state::ProjectWatcher> watcher = std::exchange(*domain.project_watcher.lock(), std::nullopt);
    watcher.reset();
    {
        auto undo = co_await domain.undo.lock();
        undo->clear();
    }
    {
        // Undo then project, so no undo step can land on the new project
        // from the old one.
        auto undo = co_await domain.undo.lock();
        undo->clear();
        types::ProjectState fresh = fresh_untitled_project();
        {
            auto project = co_await domain.project.write();
            *project = std::move(fresh);
            state.bump_sequence_version();
        }
    }
    {
        auto open = co_await domain.project_open.write();
        *open = false;
    }
    {
        auto id = co_await domain.project_id.write();
        *id = std::nullopt;
    }
    {
        auto mode = co_await domain.storage_mode.write();
        *mode = std::nullopt;
    }
    {
        auto stamp = co_await domain.entry_layout_stamp.lock();
        stamp->reset();
    }
    {
        auto repo = co_await domain.git_repo.write();
        *repo = nullptr;
    }
    {
        auto workspace = co_await domain.workspace_watcher.write();
        *workspace = nullptr;
    }
    co_return std::optional<types::ProjectState>{};
}

}  // namespace tavik::commands::project_ops
