#pragma once
// The page's render queue commands and the queue worker. One queue serves
// every window; each change is saved to render_queue.json and announced
// with "render-queue-status". `start_render_queue` is the worker itself: it
// renders the pending items one by one and answers when the run has ended.

#include <memory>
#include <optional>
#include <string>

#include "types/export/export_types.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/export/settings.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::export_ {

inline constexpr std::string_view kQueueAlreadyRunning = "Render queue already running";
inline constexpr std::string_view kNoRenderInProgress = "No render in progress";
inline constexpr std::string_view kItemNotFound = "Queue item not found";
inline constexpr std::string_view kRenderingNotRemovable = "Rendering items cannot be removed";

runtime::Task<Result<export_types::RenderQueueItem>> add_to_render_queue(
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state, utils::Uuid sequence_id,
    std::string output_path, types::export_::ExportSettings settings, bool overwrite,
    std::optional<utils::Uuid> source_item_id);
runtime::Task<Result<void>> remove_from_render_queue(platform::AppHandle* app,
                                                     std::shared_ptr<state::app::AppState> state, utils::Uuid item_id);
runtime::Task<Result<void>> clear_completed_renders(platform::AppHandle* app,
                                                    std::shared_ptr<state::app::AppState> state);
runtime::Task<Result<void>> cancel_render(std::shared_ptr<state::app::AppState> state);

// Saves the queue; a failure is only logged ("render queue checkpoint failed").
runtime::Task<void> checkpoint(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state);
// Writes the outcome's status into the item, when it is still queued.
runtime::Task<void> record_result(std::shared_ptr<state::app::AppState> state, utils::Uuid item_id,
                                  const Result<void>& outcome);

// The worker: fails only before the run starts.
runtime::Task<Result<void>> start_render_queue(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                               std::shared_ptr<mlt::MltRuntime> runtime);

// Binds the six queue commands of this module.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::export_
