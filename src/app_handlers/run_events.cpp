#include "app_handlers/run_events.hpp"

#include <string>

#include "app/app_exit_deadline.hpp"
#include "state/app_lifecycle_log.hpp"
#include "crash_marker/crash_marker.hpp"
#include "app/html_engine_host.hpp"
#include "app_handlers/exit_persistence.hpp"
#include "local_agent/mcp.hpp"
#include "project_windows/project_windows.hpp"
#include "commands/app_handlers/windows.hpp"
#include "control/server_seam.hpp"
#include "app/launch_mode_open.hpp"
#include "platform/shell.hpp"
#include "preview/metal_preview_state.hpp"
#include "utils/log.hpp"

namespace tavik::app_handlers {

namespace {

constexpr std::string_view kRunEventsLogTarget = "tavik_app_lib::app_handlers::run_events";

using platform::RunEventReply;
namespace ev = platform::run_event;

std::string_view text(bool value) { return value ? "true" : "false"; }

std::string code_text(std::optional<std::int32_t> code) {
    return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

RunEventReply on_exit_requested(platform::Shell& shell, const ev::ExitRequested& request) {
    const bool confirmed = QUIT_CONFIRMED.load();
    const bool ask = app_exit_deadline::can_ask(shell);
    const bool allowed =
        confirmed || request.code == app_exit_deadline::RESTART_EXIT_CODE || !ask;
    log::warn(kRunEventsLogTarget, "exit requested",
              {{"code", code_text(request.code)},
               {"confirmed", std::string(text(confirmed))},
               {"can_ask", std::string(text(ask))},
               {"allowed", std::string(text(allowed))}});
    app_lifecycle_log::record("exit-requested", "code=" + code_text(request.code) +
                                                    " confirmed=" + std::string(text(confirmed)) +
                                                    " can_ask=" + std::string(text(ask)) +
                                                    " allowed=" + std::string(text(allowed)));
    if (allowed) {
        app_exit_deadline::arm(shell, request.code);
        return RunEventReply::proceed;
    }
    request_app_quit(shell);
    return RunEventReply::prevent;
}

void on_exit(platform::Shell& shell) {
    const bool restart = app_exit_deadline::EXITING.load() &&
                         app_exit_deadline::EXIT_CODE.load() == app_exit_deadline::RESTART_EXIT_CODE;
    log::info(kRunEventsLogTarget, "exit", {{"restart", std::string(text(restart))}});
    app_lifecycle_log::record("exit", "restart=" + std::string(text(restart)));
    // The endpoint file goes first: a client that reads it from now on must
    // not find an application that no longer answers.
    control::stop_control_server(shell);
    if (auto persistence = shell.managed().get<ExitPersistence>()) {
        persistence->persist_on_exit();
    }
    // Tool calls of local agents still running must not reach the shell
    // once it is gone.
    local_agent::mcp::McpBridge::shutdown();
    html_engine_host::shutdown(shell);
    crash_marker::clear_run_marker();
    if (restart) {
        shell.cleanup_before_exit();
        app_exit_deadline::restart(shell);
    }
}

RunEventReply on_close_requested(platform::Shell& shell, const std::string& label) {
    if (label == PROJECT_MANAGER_WINDOW) {
        if (auto hidden = dismiss_project_manager_window(shell); !hidden) {
            log::warn(kRunEventsLogTarget, "Project Manager close failed", {{"error", hidden.error()}});
        }
        return RunEventReply::prevent;
    }
    if (label == MAIN_WINDOW || is_editor_label(label)) {
        emit_lifecycle_request_to(shell, label, MAIN_WINDOW_CLOSE_REQUESTED);
        return RunEventReply::prevent;
    }
    return RunEventReply::proceed;
}

}  // namespace

RunEventReply handle_run_event(platform::Shell& shell, const platform::RunEvent& event) {
    const auto windows = [&shell] { return shell.managed().get<ProjectWindows>(); };
    return std::visit(
        [&](const auto& e) -> RunEventReply {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::ExitRequested>) {
                return on_exit_requested(shell, e);
            } else if constexpr (std::is_same_v<E, ev::Exit>) {
                on_exit(shell);
            } else if constexpr (std::is_same_v<E, ev::WindowCloseRequested>) {
                return on_close_requested(shell, e.label);
            } else if constexpr (std::is_same_v<E, ev::WindowDestroyed>) {
                log::warn(kRunEventsLogTarget, "window destroyed", {{"label", e.label}});
                app_lifecycle_log::record("window-destroyed", "label=" + e.label);
                // A monitor is never made in a window that is gone.
                if (auto monitors = shell.managed().get<preview::MetalPreviewState>()) monitors->forget_window(e.label);
                if (is_editor_label(e.label)) {
                    if (auto w = windows()) w->discard_project_window(e.label);
                }
            } else if constexpr (std::is_same_v<E, ev::WindowFocused>) {
                if (e.label == MAIN_WINDOW || is_editor_label(e.label)) {
                    if (auto w = windows()) w->set_foreground_editor(e.label);
                }
            } else if constexpr (std::is_same_v<E, ev::Reopen>) {
                if (!e.has_visible_windows) {
                    launch_mode::on_user_open(shell);
                }
            }
            return RunEventReply::proceed;
        },
        event);
}

}  // namespace tavik::app_handlers
