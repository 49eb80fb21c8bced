#include "control/session_start.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/shell.hpp"
#include "project_windows/editor_windows.hpp"
#include "project_windows/launches.hpp"
#include "state/project_sessions.hpp"

namespace tavik::control::session_start {

namespace windows_ns = commands::project_windows;

namespace {

constexpr std::string_view kRetryOpen = "retry tavik open";
constexpr std::string_view kOpenHint = "tavik open <project-id|folder>";
constexpr std::string_view kControlStopped = "could not reach the project window: command-line control stopped";

ControlError start_error(std::int64_t code, std::string message, std::string_view hint) {
    return ControlError{code, std::move(message), std::string(hint)};
}

struct LaunchAndKey {
    windows_ns::ProjectWindowLaunch launch;
    std::optional<std::string> by_id;
    std::optional<std::string> by_path;
};

LaunchAndKey launch_for(const ProjectRef& project) {
    LaunchAndKey out;
    if (const auto* id = std::get_if<ProjectRef::Id>(&project.kind)) {
        out.launch.project_id = id->id;
        out.by_id = id->id;
    } else if (const auto* path = std::get_if<ProjectRef::Path>(&project.kind)) {
        out.launch.path = path->path;
        out.by_path = path->path;
    } else {
        const auto& fresh = std::get<NewProject>(project.kind);
        windows_ns::NewProjectLaunch made;
        made.name = fresh.name;
        made.width = fresh.width;
        made.height = fresh.height;
        if (fresh.fps) made.fps = static_cast<double>(*fresh.fps);
        out.launch.new_project = std::move(made);
    }
    return out;
}

runtime::Task<std::expected<std::string, ControlError>> project_window(ExternalSessions& registry,
                                                                       const Windows& windows, LaunchAndKey key) {
    if (key.by_id || key.by_path) {
        auto asking = windows.holding(key.by_id, key.by_path);
        std::optional<std::string> held = co_await std::move(asking);
        if (held) {
            if (registry.owns_window(*held)) co_return std::move(*held);
            co_return std::unexpected(start_error(-32002, "this project is open in a Tavik window",
                                                  "close the project in Tavik, then run tavik open again"));
        }
    }
    auto launching = windows.launch(std::move(key.launch));
    std::expected<std::string, std::string> opened = co_await std::move(launching);
    if (!opened) co_return std::unexpected(start_error(-32003, "could not open the project: " + opened.error(), kOpenHint));
    windows.take_preview_when_nobody_watches(*opened);
    co_return std::move(*opened);
}

}  // namespace

void take_preview_when_nobody_watches(platform::Shell& shell, const std::string& label) {
    for (const std::string& other : shell.window_labels()) {
        if (other == label) continue;
        if (shell.is_window_visible(other).value_or(false)) return;
    }
    windows_ns::set_foreground_editor(shell, label);
}

Windows Windows::from_shell(platform::Shell& shell) {
    Windows windows;
    windows.holding = [&shell](std::optional<std::string> project_id,
                               std::optional<std::string> path) -> runtime::Task<std::optional<std::string>> {
        auto asking = windows_ns::window_holding(shell, std::move(project_id), std::move(path));
        std::optional<std::string> held = co_await std::move(asking);
        co_return held;
    };
    windows.launch = [&shell](windows_ns::ProjectWindowLaunch launch)
        -> runtime::Task<std::expected<std::string, std::string>> {
        auto launching = windows_ns::launch_project_window(shell, std::move(launch), "command-line", true);
        std::expected<std::string, std::string> opened = co_await std::move(launching);
        co_return opened;
    };
    windows.project_id = [&shell](std::string label) -> runtime::Task<std::optional<std::optional<std::string>>> {
        const auto sessions = shell.managed().get<state::ProjectSessions>();
        if (!sessions) co_return std::nullopt;
        const auto session = sessions->for_window(label);
        if (!session) co_return std::nullopt;
        std::optional<std::string> id;
        {
            auto reading = session->state().project.project_id.read();
            auto current = co_await std::move(reading);
            if (*current) id = (*current)->to_string();
        }
        co_return std::optional<std::optional<std::string>>(std::move(id));
    };
    windows.take_preview_when_nobody_watches = [&shell](const std::string& label) {
        session_start::take_preview_when_nobody_watches(shell, label);
    };
    return windows;
}

runtime::Task<std::expected<SessionStarted, ControlError>> start(platform::Shell& shell,
                                                                  std::shared_ptr<ExternalSessions> shared,
                                                                  SessionStart request, Windows windows,
                                                                  Waits waits) {
    ExternalSessions& registry = *shared;
    auto locking = registry.start_lock().lock();
    runtime::AsyncMutex::Guard one_at_a_time = co_await std::move(locking);
    // A start queued behind one that the stop woke must not begin its own wait.
    if (waits.stop && waits.stop->stopped()) {
        co_return std::unexpected(start_error(-32000, std::string(kControlStopped), kRetryOpen));
    }

    auto finding = project_window(registry, windows, launch_for(request.project));
    std::expected<std::string, ControlError> window = co_await std::move(finding);
    if (!window) co_return std::unexpected(std::move(window.error()));

    auto reading = windows.project_id(*window);
    std::optional<std::optional<std::string>> project_id = co_await std::move(reading);
    if (!project_id) {
        co_return std::unexpected(start_error(-32003, "the project window closed before the session started", kRetryOpen));
    }
    if (!*project_id) co_return std::unexpected(start_error(-32003, "the project window has no open project", kOpenHint));

    const std::string session_id = new_control_id();
    auto expected = registry.expect(SessionInfo{session_id, **project_id, request.purpose}, *window);
    if (!expected) {
        const std::string& holder = expected.error();
        co_return std::unexpected(start_error(-32005, "session " + holder + " is already working in this project",
                                              "keep using it (--session " + holder +
                                                  "), or end it with tavik close --session " + holder));
    }

    const nlohmann::json turn{{"sessionId", session_id}, {"purpose", request.purpose},
                              {"modelId", "external:" + session_id}};
    if (!shell.emit_to(*window, EXTERNAL_AGENT_TURN, turn)) {
        registry.refuse(session_id, std::string());
        co_return std::unexpected(start_error(
            -32000, "could not reach the project window: the window " + *window + " is gone", kRetryOpen));
    }

    // The receive cannot be cancelled: at the limit the waiting entry is
    // withdrawn, which hands the receive a refusal.
    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    const std::weak_ptr<ExternalSessions> withdraw_from = shared;
    const Deadline deadline = stoppable(waits.deadline, waits.stop);
    const std::function<void()> disarm =
        deadline(waits.route_limit, [timed_out, withdraw_from, session_id] {
            timed_out->store(true);
            if (const auto still = withdraw_from.lock()) still->refuse(session_id, std::string());
        });
    auto receiving = expected->receive();
    std::optional<RouteOutcome> outcome = co_await std::move(receiving);
    disarm();
    if (outcome && *outcome) {
        co_return SessionStarted{session_id, std::move((*outcome)->mcp_url), std::move(**project_id),
                                 std::move((*outcome)->briefing)};
    }
    if (!outcome || timed_out->load()) {
        registry.refuse(session_id, std::string());
        if (waits.stop && waits.stop->stopped()) {
            co_return std::unexpected(start_error(-32000, std::string(kControlStopped), kRetryOpen));
        }
        co_return std::unexpected(start_error(-32001, "the project window did not start the session", kRetryOpen));
    }
    co_return std::unexpected(
        start_error(-32001, std::move(outcome->error()), "fix what the error names, then retry tavik open"));
}

runtime::Task<std::expected<SessionStarted, ControlError>> start(platform::Shell& shell, SessionStart request,
                                                                  std::shared_ptr<WaitStop> stop) {
    const auto registry = shell.managed().get<ExternalSessions>();
    if (!registry) {
        co_return std::unexpected(ControlError{-32000, "could not reach the project window: command-line control is not installed",
                                               std::string(kRetryOpen)});
    }
    Waits waits;
    waits.stop = std::move(stop);
    auto starting = start(shell, registry, std::move(request), Windows::from_shell(shell), std::move(waits));
    std::expected<SessionStarted, ControlError> started = co_await std::move(starting);
    co_return started;
}

}  // namespace tavik::control::session_start
