#include "commands/project_windows.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "project_windows/editor_windows.hpp"
#include "project_windows/launches.hpp"
#include "ipc/bind.hpp"
#include "ipc/project_sessions.hpp"
#include "platform/shell.hpp"

namespace tavik::commands::project_windows {

namespace {

using TextResult = std::expected<void, std::string>;
using LabelResult = std::expected<std::string, std::string>;

platform::Shell* shell_of(platform::AppHandle* app) { return dynamic_cast<platform::Shell*>(app); }

std::string needs_shell(std::string_view command) {
    return "command " + std::string(command) + " needs the desktop shell";
}

std::optional<ProjectWindowLaunch> take(ipc::CallingWindow window) {
    return take_project_window_launch(window.label);
}

TextResult settle(platform::AppHandle* app, ipc::CallingWindow window, std::optional<std::string> error) {
    platform::Shell* shell = shell_of(app);
    if (shell == nullptr) return std::unexpected(needs_shell("settle_project_window_launch"));
    return settle_project_window_launch(*shell, window.label, std::move(error));
}

runtime::Task<std::expected<bool, std::string>> focus(ipc::CallingWindow window, std::optional<std::string> project_id,
                                                      std::optional<std::string> path,
                                                      std::optional<std::string> chat_session_id,
                                                      std::optional<bool> chat_expanded,
                                                      std::optional<nlohmann::json> hub_destination) {
    platform::Shell* shell = shell_of(window.app);
    if (shell == nullptr) co_return std::unexpected(needs_shell("focus_project_window"));
    co_return co_await focus_project_window(*shell, std::move(window.label), std::move(project_id), std::move(path),
                                            std::move(chat_session_id), chat_expanded, std::move(hub_destination));
}

TextResult close_window(platform::AppHandle* app, ipc::CallingWindow window) {
    platform::Shell* shell = shell_of(app);
    if (shell == nullptr) return std::unexpected(needs_shell("close_project_window"));
    return close_project_window(*shell, window.label);
}

}  // namespace

std::uint64_t process_started_at_ms() {
    // A function-local static is initialised once, whichever thread is first.
    static const std::uint64_t started = [] {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
        return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
    }();
    return started;
}

std::string get_foreground_editor_window(platform::AppHandle* app) {
    const auto sessions = app->managed().get<ipc::ProjectSessionsView>();
    return sessions ? sessions->foreground_label() : std::string();
}

runtime::Task<LabelResult> create_project_window(ipc::CallingWindow window, NewProjectLaunch project) {
    platform::Shell* shell = shell_of(window.app);
    if (shell == nullptr) co_return std::unexpected(needs_shell("create_project_window"));
    ProjectWindowLaunch launch;
    launch.new_project = std::move(project);
    co_return co_await launch_project_window(*shell, std::move(launch), std::move(window.label), false);
}

runtime::Task<LabelResult> open_project_window(ipc::CallingWindow window, std::optional<std::string> project_id,
                                               std::optional<std::string> path, std::optional<std::string> workspace,
                                               std::optional<bool> chat_expanded,
                                               std::optional<nlohmann::json> hub_destination) {
    if (!project_id && !path) co_return std::unexpected(std::string(kNeedsProjectOrPath));
    platform::Shell* shell = shell_of(window.app);
    if (shell == nullptr) co_return std::unexpected(needs_shell("open_project_window"));
    ProjectWindowLaunch launch;
    launch.project_id = std::move(project_id);
    launch.path = std::move(path);
    launch.workspace = std::move(workspace);
    launch.chat_expanded = chat_expanded.value_or(false);
    launch.hub_destination = hub_destination ? std::move(*hub_destination) : nlohmann::json(nullptr);
    co_return co_await launch_project_window(*shell, std::move(launch), std::move(window.label), false);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    const Result<void> bound[] = {
        ipc::bind_command(dispatcher, "get_app_process_started_at", &process_started_at_ms),
        ipc::bind_command(dispatcher, "get_foreground_editor_window", &get_foreground_editor_window,
                          arg::app("app")),
        ipc::bind_command(dispatcher, "create_project_window", &create_project_window, arg::window("window"),
                          arg::json<NewProjectLaunch>("project")),
        ipc::bind_command(dispatcher, "open_project_window", &open_project_window, arg::window("window"),
                          arg::optional<std::string>("projectId"), arg::optional<std::string>("path"),
                          arg::optional<std::string>("workspace"), arg::optional<bool>("chatExpanded"),
                          arg::optional<nlohmann::json>("hubDestination")),
        ipc::bind_command(dispatcher, "take_project_window_launch", &take, arg::window("window")),
        ipc::bind_command(dispatcher, "settle_project_window_launch", &settle, arg::app("app"),
                          arg::window("window"), arg::optional<std::string>("error")),
        ipc::bind_command(dispatcher, "focus_project_window", &focus, arg::window("window"),
                          arg::optional<std::string>("projectId"), arg::optional<std::string>("path"),
                          arg::optional<std::string>("chatSessionId"), arg::optional<bool>("chatExpanded"),
                          arg::optional<nlohmann::json>("hubDestination")),
        ipc::bind_command(dispatcher, "close_project_window", &close_window, arg::app("app"), arg::window("window")),
    };
    for (const Result<void>& result : bound) {
        if (!result) return result;
    }
    return {};
}

}  // namespace tavik::commands::project_windows
