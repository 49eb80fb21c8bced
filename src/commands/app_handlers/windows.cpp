#include "commands/app_handlers/windows.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "app_handlers/exit_persistence.hpp"
#include "project_windows/project_windows.hpp"
#include "commands/update_lifecycle_state.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "ipc/dispatch.hpp"
#include "platform/launch_mode.hpp"
#include "platform/shell.hpp"
#include "server/client.hpp"
#include "utils/log.hpp"

namespace tavik::app_handlers {

std::atomic<bool> QUIT_CONFIRMED{false};

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::app_handlers";

std::shared_ptr<ProjectWindows> project_windows(const platform::Shell& shell) {
    return shell.managed().get<ProjectWindows>();
}

// Unicode White_Space, as a title's surrounding blanks may be any of them.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at text[i]; its length in `size`. Bytes
// that are not valid UTF-8 count as one non-blank character each.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& size) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) {
        size = 1;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xC0) != 0x80) {
            size = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    size = n;
    return c;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last non-blank byte
    bool seen = false;
    for (std::size_t i = 0, size = 0; i < text.size(); i += size) {
        if (!is_white_space(decode_at(text, i, size))) {
            if (!seen) {
                begin = i;
                seen = true;
            }
            end = i + size;
        }
    }
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

ipc::Answer text_answer(const TextResult& result) {
    return result ? ipc::null_answer() : ipc::Answer(ipc::message_failure(result.error()));
}

platform::Shell* shell_of(const ipc::IpcCall& call) {
    return dynamic_cast<platform::Shell*>(call.app);
}

ipc::Answer no_shell(const ipc::IpcCall& call) {
    return ipc::message_failure("command " + call.command + " needs the desktop shell");
}

TextResult needs_shell(std::string_view command) {
    return std::unexpected("command " + std::string(command) + " needs the desktop shell");
}

// A window command on the desktop shell behind the application handle.
template <typename F>
auto on_shell(std::string_view command, F body) {
    return [command, body](platform::AppHandle* app, const auto&... rest) -> TextResult {
        platform::Shell* shell = dynamic_cast<platform::Shell*>(app);
        if (shell == nullptr) return needs_shell(command);
        return body(*shell, rest...);
    };
}

}  // namespace

bool is_editor_label(std::string_view label) { return label.starts_with(EDITOR_WINDOW_PREFIX); }

TextResult hide_window_result(platform::Shell& shell, std::string_view label) {
    return shell.hide_window(label);
}

void hide_window(platform::Shell& shell, std::string_view label) {
    if (auto hidden = hide_window_result(shell, label); !hidden) {
        log::warn(kLogTarget, "window hide failed: " + hidden.error(), {{"label", std::string(label)}});
    }
}

TextResult show_and_focus_window(platform::Shell& shell, std::string_view label) {
    if (!shell.has_window(label)) {
        return std::unexpected(std::string(label) + " window not found");
    }
    if (auto shown = shell.show_window(label); !shown) {
        return shown;
    }
    // The update interface follows the window in front, but a project parked
    // behind the project manager keeps it with the editor.
    const auto windows = project_windows(shell);
    if (label == MAIN_WINDOW) {
        if (windows) windows->end_park();
        claim_update_lifecycle(shell, label);
    } else if (label == PROJECT_MANAGER_WINDOW) {
        if (!windows || !windows->project_parked()) claim_update_lifecycle(shell, label);
    } else {
        claim_update_lifecycle(shell, label);
    }
    return shell.focus_window(label);
}

void claim_update_lifecycle(platform::Shell& shell, std::string_view label) {
    const auto coordinator = shell.managed().get<commands::update_lifecycle::UpdateLifecycleCoordinator>();
    if (!coordinator) return;
    if (auto owned = coordinator->set_owner(label); !owned) {
        log::debug(kLogTarget, "update lifecycle owner unchanged",
                   {{"label", std::string(label)}, {"error", owned.error()}});
        return;
    }
    coordinator->publish(&shell);
}

void emit_lifecycle_request_to(platform::Shell& shell, std::string_view label,
                               std::string_view event) {
    if (!shell.emit_to(label, event, nlohmann::json(nullptr))) {
        log::warn(kLogTarget, "failed to emit lifecycle request " + std::string(event) + ": " +
                                  std::string(label) + " window not found");
    }
}

std::string quit_target(platform::Shell& shell, std::string_view busy_choice) {
    const auto windows = project_windows(shell);
    const std::optional<bool> main_has_project =
        windows ? windows->main_holds_project_now() : std::optional<bool>(false);
    if (!main_has_project) {
        return std::string(busy_choice);
    }
    return std::string(*main_has_project ? MAIN_WINDOW : PROJECT_MANAGER_WINDOW);
}

void request_app_quit(platform::Shell& shell) {
    const auto windows = project_windows(shell);
    const std::optional<bool> project_open =
        windows ? windows->main_holds_project_now() : std::optional<bool>(false);
    const std::string label = quit_target(shell, MAIN_WINDOW);
    log::warn(kLogTarget, "quit confirmation requested",
              {{"project_open", project_open ? (*project_open ? "Some(true)" : "Some(false)") : "None"},
               {"label", label}});
    if (auto shown = show_and_focus_window(shell, label); !shown) {
        log::warn(kLogTarget, "quit confirmation window activation failed: " + shown.error(),
                  {{"label", label}});
    }
    emit_lifecycle_request_to(shell, label, APP_QUIT_REQUESTED);
}

void show_primary_window(platform::Shell& shell) {
    const std::string label = quit_target(shell, PROJECT_MANAGER_WINDOW);
    if (auto shown = show_and_focus_window(shell, label); !shown) {
        log::warn(kLogTarget, "primary window reopen failed: " + shown.error(), {{"label", label}});
    }
}

TextResult confirm_main_window_close(platform::Shell& shell, std::string_view caller) {
    if (auto shown = show_and_focus_window(shell, PROJECT_MANAGER_WINDOW); !shown) {
        return shown;
    }
    if (is_editor_label(caller)) {
        if (auto windows = project_windows(shell)) {
            windows->discard_project_window(caller);
        }
        return {};
    }
    return hide_window_result(shell, MAIN_WINDOW);
}

runtime::Task<TextResult> confirm_app_quit(platform::Shell& shell, std::string caller) {
    if (const auto windows = project_windows(shell)) {
        // One project at a time: the caller's own is closed here; another
        // window's quit is handed to that window's page.
        while (auto holder = co_await windows->window_holding_a_project()) {
            if (*holder != caller) {
                (void)show_and_focus_window(shell, *holder);
                emit_lifecycle_request_to(shell, *holder, APP_QUIT_CONTINUE);
                co_return TextResult{};
            }
            if (auto closed = co_await windows->close_project_for_quit(caller); !closed) {
                co_return closed;
            }
        }
        if (auto recorded = co_await windows->record_normal_quit(); !recorded) {
            co_return recorded;
        }
    }
    if (auto persistence = shell.managed().get<ExitPersistence>()) {
        co_await persistence->persist_before_app_exit();
    }
    QUIT_CONFIRMED.store(true);
    shell.request_exit(0);
    co_return TextResult{};
}

runtime::Task<TextResult> complete_project_manager_window_activation(platform::Shell& shell,
                                                                     std::string caller) {
    if (launch_mode::is_background(shell)) {
        co_return TextResult{};
    }
    if (const auto windows = project_windows(shell)) {
        const bool holds = co_await windows->holds_project(caller);
        if (!windows->project_parked() && holds) {
            co_return std::unexpected(std::string(
                "Project Manager cannot become visible while a project is still open"));
        }
    }
    if (auto shown = show_and_focus_window(shell, PROJECT_MANAGER_WINDOW); !shown) {
        co_return shown;
    }
    co_return hide_window_result(shell, MAIN_WINDOW);
}

TextResult dismiss_project_manager_window(platform::Shell& shell) {
    return hide_window_result(shell, PROJECT_MANAGER_WINDOW);
}

TextResult activate_project_manager_window(platform::Shell& shell) {
    if (!shell.emit_to(PROJECT_MANAGER_WINDOW, PROJECT_MANAGER_REFRESH, nlohmann::json(nullptr))) {
        return std::unexpected(std::string(PROJECT_MANAGER_WINDOW) + " window not found");
    }
    return {};
}

TextResult set_window_title(platform::Shell& shell, std::string_view caller,
                            std::string_view title) {
    std::string_view trimmed = trim_white_space(title);
    std::string full = "Tavik - ";
    full += trimmed.empty() ? std::string_view("Untitled") : trimmed;
    return shell.set_window_title(caller, full);
}

TextResult recover_window(platform::Shell& shell, std::string_view label) {
    if (!shell.has_window(label)) {
        return std::unexpected(std::string(label) + " window not found");
    }
    log::warn(kLogTarget, "reloading a crashed webview", {{"label", std::string(label)}});
    return shell.reload_window(label);
}

runtime::Task<void> install_startup_reveal_fallback(platform::Shell& launch_shell,
                                                    std::chrono::steady_clock::duration delay) {
    // The application may quit before the delay is over: after it, the
    // shell is reached only through its lifetime, held while it is used.
    const std::shared_ptr<platform::Shell::Lifetime> life = launch_shell.lifetime();
    co_await runtime::sleep_for(delay);
    std::lock_guard alive(life->mutex);
    if (life->shell == nullptr) co_return;
    platform::Shell& shell = *life->shell;
    for (const std::string& label : shell.window_labels()) {
        if ((label == MAIN_WINDOW || label == PROJECT_MANAGER_WINDOW || is_editor_label(label)) &&
            shell.is_window_visible(label).value_or(false)) {
            co_return;
        }
    }
    if (!shell.has_window(PROJECT_MANAGER_WINDOW)) {
        co_return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
    log::warn(kLogTarget, "no window visible " + std::to_string(seconds) +
                              "s after launch; revealing the project manager without waiting "
                              "for its webview");
    if (auto shown = shell.show_window(PROJECT_MANAGER_WINDOW); !shown) {
        log::warn(kLogTarget, "startup reveal fallback failed: " + shown.error());
        co_return;
    }
    claim_update_lifecycle(shell, PROJECT_MANAGER_WINDOW);
}

runtime::Task<void> rescue_project_manager_window(platform::Shell& shell,
                                                  std::chrono::steady_clock::duration poll,
                                                  int attempts) {
    const auto reveal = [&shell] {
        if (auto shown = show_and_focus_window(shell, PROJECT_MANAGER_WINDOW); !shown) {
            log::warn(kLogTarget, "rescue could not reveal the project manager: " + shown.error());
        }
    };
    const auto windows = project_windows(shell);
    if (windows && windows->project_parked()) {
        reveal();
        co_return;
    }
    if (windows) {
        const bool held = co_await windows->holds_project(std::string(MAIN_WINDOW));
        if (held) {
            emit_lifecycle_request_to(shell, MAIN_WINDOW, MAIN_WINDOW_CLOSE_REQUESTED);
            for (int i = 0; i < attempts; ++i) {
                co_await runtime::sleep_for(poll);
                if (windows->project_parked()) break;
                const bool still = co_await windows->holds_project(std::string(MAIN_WINDOW));
                if (!still) break;
            }
        }
        if (windows->project_parked()) co_return;
        const bool still = co_await windows->holds_project(std::string(MAIN_WINDOW));
        if (still) {
            log::warn(kLogTarget, "editor did not answer the rescue close; closing the project natively");
            // Under the lifecycle lock, as a quit does: a project with unsaved
            // changes is never closed behind the user's back.
            auto closed = co_await windows->close_project_under_lock(
                std::string(MAIN_WINDOW), KeepProject::with_unsaved_changes_or_none);
            if (!closed) {
                log::warn(kLogTarget, "rescue close failed: " + closed.error());
            } else if (*closed == CloseOutcome::kept_unsaved_changes) {
                log::warn(kLogTarget,
                          "the editor's project has unsaved changes; keeping it open and showing "
                          "the editor instead of the project manager");
                if (auto shown = show_and_focus_window(shell, MAIN_WINDOW); !shown) {
                    log::warn(kLogTarget, "rescue could not reveal the editor: " + shown.error());
                }
                co_return;
            }
        }
    }
    if (shell.has_window(MAIN_WINDOW)) {
        if (auto reloaded = shell.reload_window(MAIN_WINDOW); !reloaded) {
            log::warn(kLogTarget, "editor webview reload failed: " + reloaded.error());
        }
    }
    reveal();
    hide_window(shell, MAIN_WINDOW);
}

runtime::Task<void> hydrate_server_state(std::shared_ptr<server::TavikServerClient> client) {
    if (client) co_await client->restore_persisted_refresh_token();
}

void register_window_commands(ipc::CommandDispatcher& dispatcher) {
    auto registered = [](std::string_view name, const Result<void>& done) {
        if (!done) {
            log::error(kLogTarget, "window command not registered",
                       {{"command", std::string(name)}, {"error", done.error().to_string()}});
        }
    };
    auto bind = [&](std::string_view name, auto function, auto... readers) {
        registered(name, ipc::bind_command(dispatcher, name, std::move(function), readers...));
    };
    auto async = [&](std::string_view name, ipc::AsyncHandler handler) {
        registered(name, ipc::register_async_handler(dispatcher, name, std::move(handler)));
    };

    bind("set_window_title",
         [](const ipc::CallingWindow& caller, const std::string& title) -> TextResult {
             platform::Shell* shell = dynamic_cast<platform::Shell*>(caller.app);
             if (shell == nullptr) return needs_shell("set_window_title");
             return set_window_title(*shell, caller.label, title);
         },
         ipc::arg::window("window"), ipc::arg::json<std::string>("title"));
    bind("confirm_main_window_close",
         on_shell("confirm_main_window_close",
                  [](platform::Shell& shell, const ipc::CallingWindow& caller) {
                      return confirm_main_window_close(shell, caller.label);
                  }),
         ipc::arg::app("app"), ipc::arg::window("window"));
    bind("activate_project_manager_window",
         on_shell("activate_project_manager_window", &activate_project_manager_window),
         ipc::arg::app("app"));
    bind("dismiss_project_manager_window",
         on_shell("dismiss_project_manager_window", &dismiss_project_manager_window),
         ipc::arg::app("app"));
    bind("recover_window",
         on_shell("recover_window",
                  [](platform::Shell& shell, const std::string& label) {
                      return recover_window(shell, label);
                  }),
         ipc::arg::app("app"), ipc::arg::json<std::string>("label"));

    // No declared row: these read only the calling window.
    async("confirm_app_quit", [](const ipc::IpcCall& call) -> runtime::Task<ipc::Answer> {
        platform::Shell* shell = shell_of(call);
        if (shell == nullptr) co_return no_shell(call);
        auto caller = ipc::window_arg(call, "window");
        if (!caller) co_return ipc::message_failure(caller.error().message);
        co_return text_answer(co_await confirm_app_quit(*shell, caller->label));
    });
    async("complete_project_manager_window_activation",
          [](const ipc::IpcCall& call) -> runtime::Task<ipc::Answer> {
              platform::Shell* shell = shell_of(call);
              if (shell == nullptr) co_return no_shell(call);
              auto caller = ipc::window_arg(call, "window");
              if (!caller) co_return ipc::message_failure(caller.error().message);
              co_return text_answer(
                  co_await complete_project_manager_window_activation(*shell, caller->label));
          });
}

}  // namespace tavik::app_handlers
