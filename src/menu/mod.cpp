#include "menu/mod.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "commands/app_handlers/windows.hpp"
#include "ipc/bind.hpp"
#include "ipc/project_sessions.hpp"
#include "menu/builders.hpp"
#include "menu/log_target.hpp"
#include "menu/relabel.hpp"
#include "menu/state.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"
#include "utils/log.hpp"

namespace tavik::menu {

namespace {

std::shared_ptr<MenuHost> host_of(platform::Shell& shell) { return shell.managed().get<MenuHost>(); }

MenuExpected<MenuBar> build(platform::Shell& shell, const std::string& locale, bool has_project) {
    ValueEntryFactory factory;
    return build_menu(factory, MenuLabels::for_locale(locale), locale, has_project,
                      load_recent_projects_for_menu(shell));
}

MenuResult build_and_install(platform::Shell& shell, const std::string& locale, bool has_project) {
    const auto host = host_of(shell);
    if (!host) return std::unexpected(std::string("the desktop shell shows no menu bar"));
    auto bar = build(shell, locale, has_project);
    if (!bar) return std::unexpected(bar.error());
    return install_menu(*host, std::move(*bar));
}

platform::Shell* shell_of(platform::AppHandle* app) { return dynamic_cast<platform::Shell*>(app); }

std::expected<void, std::string> no_shell(std::string_view command) {
    return std::unexpected("command " + std::string(command) + " needs the desktop shell");
}

}  // namespace

Result<void> setup_menu(platform::Shell& shell) {
    write_menu_state("en", false);
    const auto host = host_of(shell);
    if (!host) return std::unexpected(TavikError::internal("the desktop shell shows no menu bar"));
    auto bar = build(shell, "en", false);
    if (!bar) return std::unexpected(TavikError::internal(bar.error()));
    // At start-up the bar is shown outright, never relabelled.
    if (auto shown = host->run_on_menu_thread([&] { return host->show(std::move(*bar)); }); !shown) {
        return std::unexpected(TavikError::internal(shown.error()));
    }
    host->set_activation_handler([&shell](std::string id) { handle_menu_event(shell, id); });
    return {};
}

MenuResult rebuild_menu(platform::Shell& shell, std::string locale) {
    const bool has_project = read_menu_state().has_project;
    write_menu_state(locale, has_project);
    return build_and_install(shell, locale, has_project);
}

MenuResult update_project_state(platform::Shell& shell, bool has_project) {
    const std::optional<std::string> locale = record_project_state(has_project);
    if (!locale) return {};
    return build_and_install(shell, *locale, has_project);
}

void emit_to_active_window(platform::Shell& shell, std::string_view id) {
    const auto sessions = shell.managed().get<ipc::ProjectSessionsView>();
    const std::string foreground = sessions ? sessions->foreground_label() : std::string();
    const bool shown = !foreground.empty() && shell.is_window_visible(foreground).value_or(false);
    const std::string target = shown ? foreground : std::string(app_handlers::PROJECT_MANAGER_WINDOW);
    if (!shell.emit_to(target, MENU_ACTION_EVENT, nlohmann::json(std::string(id)))) {
        log::warn(kLogTarget, "menu event delivery failed",
                  {{"target", target},
                   {"event", std::string(MENU_ACTION_EVENT)},
                   {"error", target + " window not found"}});
    }
}

void handle_menu_event(platform::Shell& shell, std::string_view id) {
    if (id.size() >= 5 && id.starts_with("lang:")) {
        // The page learns the new language from the event even when the
        // bar could not be rebuilt.
        if (auto rebuilt = rebuild_menu(shell, std::string(id.substr(5))); !rebuilt) {
            log::debug(kLogTarget, "menu rebuild for a language choice failed",
                       {{"error", rebuilt.error()}});
        }
        emit_to_active_window(shell, id);
    } else if (id == "quitApp") {
        app_handlers::request_app_quit(shell);
    } else if (id == "showProjectManager") {
        runtime::spawn(app_handlers::rescue_project_manager_window(shell));
    } else if (id.starts_with("__")) {
        // placeholders choose nothing
    } else {
        emit_to_active_window(shell, id);
    }
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(
            dispatcher, "set_app_locale",
            [](platform::AppHandle* app, const std::string& locale) -> std::expected<void, std::string> {
                platform::Shell* shell = shell_of(app);
                if (shell == nullptr) return no_shell("set_app_locale");
                return rebuild_menu(*shell, locale);
            },
            ipc::arg::app("app"), ipc::arg::json<std::string>("locale"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(
        dispatcher, "update_menu_state",
        [](platform::AppHandle* app, bool has_project) -> std::expected<void, std::string> {
            platform::Shell* shell = shell_of(app);
            if (shell == nullptr) return no_shell("update_menu_state");
            return update_project_state(*shell, has_project);
        },
        ipc::arg::app("app"), ipc::arg::json<bool>("hasProject"));
}

}  // namespace tavik::menu
