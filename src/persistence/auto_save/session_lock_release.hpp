#pragma once
// Removing the session lock of a window's current project: on close, on a
// confirmed quit and at exit.

#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::auto_save {

// Reads the window project's file path under the project read lock; when it
// resolves to a project folder, removes that folder's session lock. In every
// case clears the window's foreign-lock flag. Never fails.
runtime::Task<void> clear_session_lock_for_current_project(state::app::AppState& state);

}  // namespace tavik::commands::auto_save
