#pragma once
// Closing the project of one window: the window stays, its state goes back
// to that of a window that never opened a project. Nothing is saved; whoever
// asks for the close decides beforehand whether unsaved changes may go.

#include <optional>

#include "error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project_ops {

// Stops the window's watchers, clears its undo history, replaces its project
// with a fresh untitled one (created and modified at one instant), clears
// the open flag, the project id, the storage mode with its layout stamp, the
// git store and the workspace watcher, and moves the sequence version on.
// Takes no lifecycle lock: the callers hold the window's around it. Always
// completes with no project.
runtime::Task<Result<std::optional<types::ProjectState>>> close_project_inner(state::app::AppState& state);

}  // namespace tavik::commands::project_ops
