#pragma once
// The life of the application's menu bar: built and shown at start-up,
// rebuilt when the page changes the locale or the project state or the user
// picks a language, and every choice handled: the language items switch the
// menu language, Quit asks to quit, Project Manager brings the project
// manager back, and every other id goes to the page of the active window as
// a "menu-action" event.
//
// Builds and installs run on the main thread (the sync commands and the
// item handler are delivered there); the shell shows the bar through the
// `MenuHost` it registers as managed state.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "menu/entries.hpp"

namespace tavik::platform {
class Shell;
}

namespace tavik::menu {

inline constexpr std::string_view MENU_ACTION_EVENT = "menu-action";

// Stores ("en", no project), builds the English bar and shows it outright,
// then takes over the shell's item choices. A failure is the start-up's end.
Result<void> setup_menu(platform::Shell& shell);
// Rebuilds in `locale`; the locale is stored first, so a failed build
// leaves it for the next one.
MenuResult rebuild_menu(platform::Shell& shell, std::string locale);
// Rebuilds when the project-open flag changed; nothing otherwise.
MenuResult update_project_state(platform::Shell& shell, bool has_project);
// Sends one id to the page: the foreground editor window when it exists
// and is shown, else the project manager.
void emit_to_active_window(platform::Shell& shell, std::string_view id);
// What a chosen item does, by its id.
void handle_menu_event(platform::Shell& shell, std::string_view id);

// `set_app_locale` and `update_menu_state`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::menu
