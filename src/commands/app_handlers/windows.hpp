#pragma once
// The application's long-lived windows and the quit and close protocol.
//
// The back end never quits or closes a project window on its own: it shows
// the right window and sends its page a lifecycle request; the page (which
// may ask the user to save) answers through `confirm_app_quit` or
// `confirm_main_window_close`, and only then is the decision carried out.
// "main" and "project-manager" are hidden and shown, never closed.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class Shell;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::app_handlers {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view PROJECT_MANAGER_WINDOW = "project-manager";
inline constexpr std::string_view EDITOR_WINDOW_PREFIX = "editor-";

// Lifecycle requests: one window, payload null.
inline constexpr std::string_view APP_QUIT_REQUESTED = "tavik://app-quit-requested";
inline constexpr std::string_view MAIN_WINDOW_CLOSE_REQUESTED =
    "tavik://main-window-close-requested";
inline constexpr std::string_view APP_QUIT_CONTINUE = "tavik://app-quit-continue";
inline constexpr std::string_view PROJECT_MANAGER_REFRESH = "tavik://project-manager-refresh";

// Set once a quit has been confirmed, just before the exit is requested;
// an exit request then passes without asking the page again.
extern std::atomic<bool> QUIT_CONFIRMED;

// A label of a further project editor window: starts with "editor-".
bool is_editor_label(std::string_view label);

using TextResult = std::expected<void, std::string>;

TextResult hide_window_result(platform::Shell& shell, std::string_view label);
// As above, logging a failure.
void hide_window(platform::Shell& shell, std::string_view label);
// Shows the window, then gives it the keyboard focus. For "main", a project
// parked behind the project manager leaves the park first.
TextResult show_and_focus_window(platform::Shell& shell, std::string_view label);
// Makes the window the owner of the update interface and publishes the
// update record; a refusal (the label may not own it) changes nothing.
void claim_update_lifecycle(platform::Shell& shell, std::string_view label);
// Sends a lifecycle request (payload null) to one window; failures are logged.
void emit_lifecycle_request_to(platform::Shell& shell, std::string_view label,
                               std::string_view event);

// The window a quit is put to: "main" when it holds a project, else
// "project-manager"; `busy_choice` when the main window's state cannot be
// read at this instant.
std::string quit_target(platform::Shell& shell, std::string_view busy_choice);

// Puts a quit to the page: shows the quit target and sends it
// "tavik://app-quit-requested".
void request_app_quit(platform::Shell& shell);
// Shows the window the user expects after opening the application.
void show_primary_window(platform::Shell& shell);

// The IPC commands of the protocol. `caller` is the calling window's label.
TextResult confirm_main_window_close(platform::Shell& shell, std::string_view caller);
runtime::Task<TextResult> confirm_app_quit(platform::Shell& shell, std::string caller);
// Windows start hidden: the project manager's page calls this once it is
// ready to be seen (nothing happens in a background launch). Until a page
// shows a window, the start-up reveal fallback below does.
runtime::Task<TextResult> complete_project_manager_window_activation(platform::Shell& shell,
                                                                     std::string caller);
TextResult dismiss_project_manager_window(platform::Shell& shell);
TextResult activate_project_manager_window(platform::Shell& shell);
TextResult set_window_title(platform::Shell& shell, std::string_view caller,
                            std::string_view title);
TextResult recover_window(platform::Shell& shell, std::string_view label);

// Brings the project manager back even when the editor's page does not
// answer: "main" is asked to close its project and, if it still holds one
// after `attempts` waits of `poll`, the project is closed here, unless it
// has unsaved changes: then it stays open and "main" is shown instead.
inline constexpr std::chrono::milliseconds RESCUE_POLL{100};
inline constexpr int RESCUE_ATTEMPTS = 30;
runtime::Task<void> rescue_project_manager_window(
    platform::Shell& shell, std::chrono::steady_clock::duration poll = RESCUE_POLL,
    int attempts = RESCUE_ATTEMPTS);

// Restores the product-server session persisted by an earlier run; the
// outcome is the client's business.
runtime::Task<void> hydrate_server_state(std::shared_ptr<server::TavikServerClient> client);

// A foreground launch whose pages never show a window: after `delay`, if
// no application window is visible, shows the project manager.
inline constexpr std::chrono::seconds STARTUP_REVEAL_DELAY{10};
runtime::Task<void> install_startup_reveal_fallback(
    platform::Shell& shell, std::chrono::steady_clock::duration delay = STARTUP_REVEAL_DELAY);

// Gives the commands above their bodies in the IPC command table.
void register_window_commands(ipc::CommandDispatcher& dispatcher = ipc::dispatcher());

}  // namespace tavik::app_handlers
