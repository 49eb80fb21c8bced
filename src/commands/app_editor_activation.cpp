#include "commands/app_editor_activation.hpp"

#include <utility>

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "project_windows/project_windows.hpp"
#include "commands/app_handlers/windows.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "platform/shell.hpp"
#include "utils/log.hpp"

namespace tavik::app_editor_activation {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::app_editor_activation";
constexpr std::string_view kMain = "main";
constexpr std::string_view kProjectManager = "project-manager";
constexpr std::string_view kActivateEvent = "tavik://editor-window-activate";
constexpr std::string_view kSettledEvent = "tavik://editor-window-activation-settled";

// The shell's display text for an event that could not be delivered.
std::expected<void, std::string> emit(platform::AppHandle& app, std::string_view label,
                                      std::string_view event, const nlohmann::json& payload) {
    if (!app.emit_to(label, event, payload)) {
        return std::unexpected(fmt::format("{} window not found", label));
    }
    return {};
}

TextResult settle(platform::AppHandle& app, std::string_view activation_id,
                  std::optional<std::string> error) {
    return emit(app, kProjectManager, kSettledEvent,
                {{"activationId", activation_id},
                 {"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)}});
}

std::shared_ptr<app_handlers::ProjectWindows> project_windows(const platform::Shell& shell) {
    return shell.managed().get<app_handlers::ProjectWindows>();
}

}  // namespace

TextResult activate_editor_window(platform::AppHandle& app, EditorWindowActivation activation) {
    set_pending_editor_activation(activation);
    return emit(app, kMain, kActivateEvent, nlohmann::json::parse(to_json_text(activation)));
}

TextResult complete_editor_window_activation(platform::Shell& shell, std::string_view activation_id) {
    forget_pending_editor_activation(activation_id);
    if (auto shown = app_handlers::show_and_focus_window(shell, kMain); !shown) return shown;
    if (auto hidden = app_handlers::hide_window_result(shell, kProjectManager); !hidden) return hidden;
    return settle(shell, activation_id, std::nullopt);
}

void reload_editor_webview(platform::Shell& shell) {
    if (!shell.has_window(kMain)) return;
    if (auto reloaded = shell.reload_window(kMain); !reloaded) {
        log::warn(kLogTarget, "editor webview reload after failed activation failed: " + reloaded.error());
    }
}

runtime::Task<std::string> fail_editor_window_activation(platform::Shell& shell, std::string caller,
                                                         std::string error) {
    set_pending_editor_activation(std::nullopt);
    std::optional<std::string> rollback_failure;
    if (const auto windows = project_windows(shell)) {
        auto closed = co_await windows->close_project_under_lock(std::move(caller),
                                                                 app_handlers::KeepProject::never);
        if (!closed) rollback_failure = closed.error();
    }
    reload_editor_webview(shell);
    if (!rollback_failure) co_return error;
    co_return fmt::format("{} (backend rollback failed: {})", error, *rollback_failure);
}

runtime::Task<TextResult> abandon_editor_window_activation(platform::Shell& shell, std::string caller,
                                                           std::string activation_id) {
    forget_pending_editor_activation(activation_id);
    if (const auto windows = project_windows(shell)) {
        auto closed = co_await windows->close_project_under_lock(
            std::move(caller), app_handlers::KeepProject::with_unsaved_changes_or_none);
        if (!closed) co_return std::unexpected(closed.error());
    }
    reload_editor_webview(shell);
    co_return TextResult{};
}

runtime::Task<TextResult> complete_failed_editor_window_activation(platform::Shell& shell,
                                                                   std::string caller,
                                                                   std::string activation_id,
                                                                   std::string error) {
    std::vector<std::string> problems;
    bool keep_windows = false;
    if (const auto windows = project_windows(shell); windows && !windows->project_parked()) {
        keep_windows = co_await windows->holds_project(std::move(caller));
    }
    if (keep_windows) {
        problems.emplace_back("Project Manager cannot become visible while a project is still open");
    } else {
        if (auto shown = app_handlers::show_and_focus_window(shell, kProjectManager); !shown) {
            problems.push_back(shown.error());
        }
        if (auto hidden = app_handlers::hide_window_result(shell, kMain); !hidden) {
            problems.push_back(hidden.error());
        }
    }
    std::string reported = problems.empty()
                               ? error
                               : fmt::format("{} (native recovery failed: {})", error, fmt::join(problems, "; "));
    co_return settle(shell, activation_id, std::move(reported));
}

namespace {

ipc::Answer text_answer(const TextResult& result) {
    return result ? ipc::null_answer() : ipc::Answer(ipc::message_failure(result.error()));
}

TextResult needs_shell(std::string_view command) {
    return std::unexpected("command " + std::string(command) + " needs the desktop shell");
}

// The shell and the calling window's label, or the answer that ends the call.
struct ShellCall {
    platform::Shell* shell = nullptr;
    std::string caller;
    std::optional<ipc::Answer> failure;
};

ShellCall shell_call(const ipc::IpcCall& call) {
    ShellCall out;
    out.shell = dynamic_cast<platform::Shell*>(call.app);
    if (out.shell == nullptr) {
        out.failure = ipc::message_failure(needs_shell(call.command).error());
        return out;
    }
    auto caller = ipc::window_arg(call, "window");
    if (!caller) {
        out.failure = ipc::message_failure(caller.error().message);
        return out;
    }
    out.caller = caller->label;
    return out;
}

}  // namespace

void register_commands(ipc::CommandDispatcher& dispatcher) {
    auto registered = [](std::string_view name, const Result<void>& done) {
        if (!done) {
            log::error(kLogTarget, "editor activation command not registered",
                       {{"command", std::string(name)}, {"error", done.error().to_string()}});
        }
    };
    registered("activate_editor_window",
               ipc::bind_command(
                   dispatcher, "activate_editor_window",
                   [](platform::AppHandle* app, std::string activation_id,
                      std::optional<std::string> dev_auth_bypass_email,
                      std::optional<std::string> initial_workspace, std::optional<bool> frame_canvas,
                      std::optional<std::string> guide) -> TextResult {
                       return activate_editor_window(
                           *app, {std::move(activation_id), std::move(dev_auth_bypass_email),
                                  std::move(initial_workspace), frame_canvas, std::move(guide)});
                   },
                   ipc::arg::app("app"), ipc::arg::json<std::string>("activationId"),
                   ipc::arg::optional<std::string>("devAuthBypassEmail"),
                   ipc::arg::optional<std::string>("initialWorkspace"),
                   ipc::arg::optional<bool>("frameCanvas"), ipc::arg::optional<std::string>("guide")));
    registered("complete_editor_window_activation",
               ipc::bind_command(
                   dispatcher, "complete_editor_window_activation",
                   [](platform::AppHandle* app, const std::string& activation_id) -> TextResult {
                       auto* shell = dynamic_cast<platform::Shell*>(app);
                       if (shell == nullptr) return needs_shell("complete_editor_window_activation");
                       return complete_editor_window_activation(*shell, activation_id);
                   },
                   ipc::arg::app("app"), ipc::arg::json<std::string>("activationId")));

    // No declared rows: these act on the calling window's own session.
    registered("fail_editor_window_activation",
               ipc::register_async_handler(
                   dispatcher, "fail_editor_window_activation",
                   [](const ipc::IpcCall& call) -> runtime::Task<ipc::Answer> {
                       ShellCall on = shell_call(call);
                       if (on.failure) co_return std::move(*on.failure);
                       auto error = ipc::json_arg<std::string>(call, "error");
                       if (!error) co_return ipc::message_failure(error.error().message);
                       const std::string answer =
                           co_await fail_editor_window_activation(*on.shell, on.caller, *error);
                       co_return ipc::AnswerJson{nlohmann::json(answer).dump(
                           -1, ' ', false, nlohmann::json::error_handler_t::replace)};
                   }));
    registered("abandon_editor_window_activation",
               ipc::register_async_handler(
                   dispatcher, "abandon_editor_window_activation",
                   [](const ipc::IpcCall& call) -> runtime::Task<ipc::Answer> {
                       ShellCall on = shell_call(call);
                       if (on.failure) co_return std::move(*on.failure);
                       auto id = ipc::json_arg<std::string>(call, "activationId");
                       if (!id) co_return ipc::message_failure(id.error().message);
                       co_return text_answer(
                           co_await abandon_editor_window_activation(*on.shell, on.caller, *id));
                   }));
    registered("complete_failed_editor_window_activation",
               ipc::register_async_handler(
                   dispatcher, "complete_failed_editor_window_activation",
                   [](const ipc::IpcCall& call) -> runtime::Task<ipc::Answer> {
                       ShellCall on = shell_call(call);
                       if (on.failure) co_return std::move(*on.failure);
                       auto id = ipc::json_arg<std::string>(call, "activationId");
                       if (!id) co_return ipc::message_failure(id.error().message);
                       auto error = ipc::json_arg<std::string>(call, "error");
                       if (!error) co_return ipc::message_failure(error.error().message);
                       co_return text_answer(co_await complete_failed_editor_window_activation(
                           *on.shell, on.caller, *id, *error));
                   }));
}

}  // namespace tavik::app_editor_activation
