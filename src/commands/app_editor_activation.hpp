#pragma once
// The hand-over between the project manager's page and the editor's page
// when a project opens: at most one pending activation, kept until the
// editor page takes it. The back end keeps no timers: waiting, retrying and
// giving up are the pages' business.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/pending_editor_activation.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
class Shell;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::app_editor_activation {

using TextResult = std::expected<void, std::string>;

// Stores the activation as the pending one and sends it to the editor page
// ("tavik://editor-window-activate" to "main"). An emit failure is answered;
// the activation stays pending.
TextResult activate_editor_window(platform::AppHandle& app, EditorWindowActivation activation);

// The editor page opened the project: "main" to the front, the project
// manager hidden, and its page told the activation settled without error.
TextResult complete_editor_window_activation(platform::Shell& shell, std::string_view activation_id);

// The editor page could not open the project: the caller's project is
// closed under its lifecycle lock and the editor page reloaded. Answers
// `error`, extended by why the rollback failed when it did.
runtime::Task<std::string> fail_editor_window_activation(platform::Shell& shell, std::string caller,
                                                         std::string error);

// The activation is given up: the caller's project is closed, unless it has
// unsaved changes or none is open, and the editor page reloaded.
runtime::Task<TextResult> abandon_editor_window_activation(platform::Shell& shell, std::string caller,
                                                           std::string activation_id);

// The project manager takes over again after a failure: it is shown and
// "main" hidden, unless the caller still holds a project that is not parked;
// the settled event carries the error and any window problems.
runtime::Task<TextResult> complete_failed_editor_window_activation(platform::Shell& shell,
                                                                   std::string caller,
                                                                   std::string activation_id,
                                                                   std::string error);

// Reloads the editor page of "main", logging a failure.
void reload_editor_webview(platform::Shell& shell);

// Gives the commands above their bodies (the two the invoke handler runs
// itself are there already).
void register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::app_editor_activation
