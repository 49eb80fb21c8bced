#pragma once
// Closing the project of one window: the window stays, its state goes back
// to that of a window that never opened a project. Nothing is saved; whoever
// asks for the close decides beforehand whether unsaved changes may go.
//
// Public interface:
//   close_project_inner(state)   the shared core (callers hold the lifecycle
//                                lock where they need it); never fails
//   close_project(app, session, preview)  the page's close: lifecycle lock,
//                                pending canvas healed, proxy job cancelled,
//                                close, native playback released
//   release_native_playback(app, preview)  the last step of close_project
//   is_project_dirty(session), get_active_project_id(session)
//   register_commands(dispatcher)

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project_ops {

// Stops the window's watchers, empties the shared frame cache and the undo
// history, removes the session lock of the project it held, replaces its
// project with a fresh untitled one (created and modified at one instant),
// clears the open flag, the project id (and its verified team authority),
// the storage mode with its layout stamp, the AI studio graph read
// overrides, the written-file record, the git store, the last save commit
// and the workspace watcher, and moves the sequence version on. Takes no
// lifecycle lock. Always completes with no project.
runtime::Task<Result<std::optional<types::ProjectState>>> close_project_inner(state::app::AppState& state);

// Invalidates the program monitor surface, stops program playback behind a
// new start token while holding the playback start lock, then invalidates
// the program render graphs, the frame render sessions and the stabiliser
// analyses, stopping at the first failure. The failure's text, if any.
runtime::Task<std::optional<std::string>> release_native_playback(platform::AppHandle* app,
                                                                  tavik::preview::MetalPreviewState& preview);

// The page's close of its own window's project, under the window's
// lifecycle lock from before the pending canvas is healed to after native
// playback is released. A healing failure leaves the project open; a
// playback release failure is PlaybackError with the project closed.
runtime::Task<Result<void>> close_project(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                          std::shared_ptr<tavik::preview::MetalPreviewState> preview);

// The window's project has unsaved changes.
runtime::Task<Result<bool>> is_project_dirty(std::shared_ptr<state::ProjectSession> session);

// The window's catalogue project id, lower-case hyphenated; none when it has
// none.
runtime::Task<Result<std::optional<std::string>>> get_active_project_id(
    std::shared_ptr<state::ProjectSession> session);

// Binds close_project, is_project_dirty and get_active_project_id.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_ops
