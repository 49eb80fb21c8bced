#pragma once
// Monitors leaving the editor window and coming back: a window registers
// as a host of native monitors, and a monitor's view moves into a window's
// overlay container (tear-off, or following the project into another
// editor window). Unlike the other monitor commands both wait, without a
// limit, for the main thread's answer, so their reply says whether it
// worked. A moved monitor has no geometry until the page sends it again.
//
//   attach_monitor_to_window(app, state, "program", "monitor-tear-1")   // then update_preview_bounds there

#include <expected>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::platform {
class AppHandle;
}

namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::metal_preview::detach {

using Outcome = std::expected<void, std::string>;

// Registers the window's content view as a monitor host; before the
// monitors exist it registers nothing and succeeds.
runtime::Task<Outcome> ensure_window_host(platform::AppHandle& app, std::shared_ptr<tavik::preview::MetalPreviewState> state,
                                          std::string window_label);

// Moves the monitor ("source", anything else the Program monitor) into the
// window; already there: nothing changes.
runtime::Task<Outcome> attach_monitor_to_window(platform::AppHandle& app,
                                                std::shared_ptr<tavik::preview::MetalPreviewState> state,
                                                std::string monitor, std::string window_label);

// Binds ensure_window_host and attach_monitor_to_window.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::detach
