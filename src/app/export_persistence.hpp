#pragma once
// The render queue file as start-up, quit, update restarts and exit reach
// it: restore once at start-up, save before the process ends. Each save
// restores first, so a stored queue that was never read is merged, not
// overwritten.

#include <memory>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::export_persistence {

// Blocks until render_queue.json is read into the queue; a failure is only
// logged and never starts the queue.
void restore_on_startup(platform::AppHandle& app, const std::shared_ptr<state::app::AppState>& state);

// Writes the window's render queue to its file.
runtime::Task<Result<void>> save_render_queue(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state);

}  // namespace tavik::export_persistence
