#pragma once
// The export queue kept across launches. Not part of this build yet: there
// is no saved queue to restore, and none to write at exit.

#include <memory>

#include "error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::export_persistence {

inline void restore_on_startup(platform::AppHandle&, const std::shared_ptr<state::app::AppState>&) {}

// Writes the window's render queue to its file before the process ends.
// Nothing is queued across launches yet, so there is nothing to write.
runtime::Task<Result<void>> save_render_queue(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state);

}  // namespace tavik::export_persistence
