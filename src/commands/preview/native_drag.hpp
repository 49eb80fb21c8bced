#pragma once
// The page hands a monitor drag to the native side: the drag starts on the
// main thread from the main window and ends with "preview://monitor-drop".

#include <expected>
#include <string>

#include "base/error.hpp"
#include "ipc/args.hpp"
#include "preview/native_drag_types.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::preview::native_drag {

// Null once the drag started, else the reason as text.
runtime::Task<std::expected<void, std::string>> preview_drag_monitor_as_window(ipc::CallingWindow window,
                                                                               tavik::preview::MonitorKind monitor,
                                                                               std::string ghost_png_b64);

// Binds preview_drag_monitor_as_window.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::preview::native_drag
