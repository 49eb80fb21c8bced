#include "commands/home_parked_project.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "commands/app_handlers/windows.hpp"
#include "persistence/hub/home_parked_project_json.hpp"
#include "ipc/bind.hpp"
#include "utils/json/value.hpp"
#include "platform/shell.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"

namespace tavik::home_parked_project {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::home_parked_project";

using TextResult = std::expected<void, std::string>;

runtime::Task<bool> holds_project(state::ProjectSession& session) {
    auto id = co_await session.state().project.project_id.read();
    co_return id->has_value();
}

// Steps shared by both parks: the window must have a project; the record
// replaces any earlier one without ending it, and the home window hears of it.
runtime::Task<TextResult> park(platform::AppHandle& app, state::ProjectSession& session, HomeParkedProject project,
                               std::string_view nothing_open) {
    const bool holds = co_await holds_project(session);
    if (!holds) co_return std::unexpected(std::string(nothing_open));
    *PARKED.lock() = project;
    publish(app, project);
    co_return TextResult{};
}

TextResult refresh_home_window(platform::AppHandle& app) {
    if (auto* shell = dynamic_cast<platform::Shell*>(&app)) {
        return app_handlers::activate_project_manager_window(*shell);
    }
    if (!app.emit_to(app_handlers::PROJECT_MANAGER_WINDOW, app_handlers::PROJECT_MANAGER_REFRESH,
                     nlohmann::json(nullptr))) {
        return std::unexpected(std::string(app_handlers::PROJECT_MANAGER_WINDOW) + " window not found");
    }
    return {};
}

// The commands' readers hand over shared handles.
runtime::Task<std::optional<HomeParkedProject>> get_command(std::shared_ptr<state::ProjectSession> session) {
    co_return co_await get_home_parked_project(*session);
}

runtime::Task<TextResult> park_behind_home_command(platform::AppHandle* app,
                                                   std::shared_ptr<state::ProjectSession> session,
                                                   HomeParkedProject project) {
    co_return co_await park_project_behind_home(*app, *session, std::move(project));
}

runtime::Task<TextResult> park_behind_window_command(platform::AppHandle* app,
                                                     std::shared_ptr<state::ProjectSession> session,
                                                     HomeParkedProject project) {
    co_return co_await park_project_behind_window(*app, *session, std::move(project));
}

bool update_command(platform::AppHandle* app, bool working, std::optional<std::string> settled) {
    return update_home_parked_agent_working(*app, working, std::move(settled));
}

}  // namespace

runtime::BlockingLocked<std::optional<HomeParkedProject>> PARKED{"home parked project"};

bool is_parked() { return PARKED.lock()->has_value(); }

void publish(platform::AppHandle& app, const std::optional<HomeParkedProject>& record) {
    nlohmann::json payload(nullptr);
    if (record) {
        auto value = json::to_value(*record);
        if (!value) {
            log::warn(kLogTarget, "home parked project event failed: " + value.error().to_string());
            return;
        }
        payload = std::move(*value);
    }
    if (!app.emit_to(app_handlers::PROJECT_MANAGER_WINDOW, CHANGED_EVENT, payload)) {
        log::warn(kLogTarget, "home parked project event failed: " +
                                  std::string(app_handlers::PROJECT_MANAGER_WINDOW) + " window not found");
    }
}

void end_park(platform::AppHandle& app) {
    const std::optional<HomeParkedProject> ended = std::exchange(*PARKED.lock(), std::nullopt);
    if (!ended) {
        return;
    }
    if (auto* shell = dynamic_cast<platform::Shell*>(&app)) {
        app_handlers::hide_window(*shell, app_handlers::PROJECT_MANAGER_WINDOW);
    }
    publish(app, std::nullopt);
}

runtime::Task<std::optional<HomeParkedProject>> get_home_parked_project(state::ProjectSession& session) {
    const bool holds = co_await holds_project(session);
    // A record left behind by a project that has closed since is stale.
    if (!holds) *PARKED.lock() = std::nullopt;
    co_return *PARKED.lock();
}

runtime::Task<TextResult> park_project_behind_home(platform::AppHandle& app, state::ProjectSession& session,
                                                   HomeParkedProject project) {
    auto parked = co_await park(app, session, std::move(project), kNothingToKeepBehindHome);
    if (!parked) co_return parked;
    co_return refresh_home_window(app);
}

runtime::Task<TextResult> park_project_behind_window(platform::AppHandle& app, state::ProjectSession& session,
                                                     HomeParkedProject project) {
    co_return co_await park(app, session, std::move(project), kNothingToKeepBehindWindow);
}

bool update_home_parked_agent_working(platform::AppHandle& app, bool working, std::optional<std::string> settled) {
    std::optional<HomeParkedProject> copy;
    {
        auto slot = PARKED.lock();
        if (!slot->has_value()) return false;
        (*slot)->agent_working = working;
        (*slot)->settled = working ? std::nullopt : std::move(settled);
        copy = *slot;
    }
    publish(app, copy);
    return true;
}

std::expected<void, std::string> resume_home_parked_project(platform::AppHandle* app) {
    auto* shell = dynamic_cast<platform::Shell*>(app);
    if (shell == nullptr) {
        return std::unexpected(std::string("command resume_home_parked_project needs the desktop shell"));
    }
    return app_handlers::show_and_focus_window(*shell, app_handlers::MAIN_WINDOW);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    const Result<void> bound[] = {
        ipc::bind_command(dispatcher, "resume_home_parked_project", &resume_home_parked_project, arg::app("app")),
        ipc::bind_command(dispatcher, "get_home_parked_project", &get_command, arg::session("state")),
        ipc::bind_command(dispatcher, "park_project_behind_home", &park_behind_home_command, arg::app("app"),
                          arg::session("state"), arg::json<HomeParkedProject>("project")),
        ipc::bind_command(dispatcher, "park_project_behind_window", &park_behind_window_command, arg::app("app"),
                          arg::session("state"), arg::json<HomeParkedProject>("project")),
        ipc::bind_command(dispatcher, "update_home_parked_agent_working", &update_command, arg::app("app"),
                          arg::json<bool>("working"), arg::optional<std::string>("settled")),
    };
    for (const Result<void>& result : bound) {
        if (!result) return result;
    }
    return {};
}

}  // namespace tavik::home_parked_project
