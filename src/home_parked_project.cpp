#include "home_parked_project.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "app_handlers/windows.hpp"
#include "ipc/bind.hpp"
#include "platform/shell.hpp"
#include "utils/log.hpp"

namespace tavik::home_parked_project {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::home_parked_project";

}  // namespace

runtime::BlockingLocked<std::optional<HomeParkedProject>> PARKED{"home parked project"};

bool is_parked() { return PARKED.lock()->has_value(); }

void end_park(platform::AppHandle& app) {
    const std::optional<HomeParkedProject> ended = std::exchange(*PARKED.lock(), std::nullopt);
    if (!ended) {
        return;
    }
    if (auto* shell = dynamic_cast<platform::Shell*>(&app)) {
        app_handlers::hide_window(*shell, app_handlers::PROJECT_MANAGER_WINDOW);
    }
    if (!app.emit_to(app_handlers::PROJECT_MANAGER_WINDOW, CHANGED_EVENT, nlohmann::json(nullptr))) {
        log::warn(kLogTarget, "home parked project event failed: " +
                                  std::string(app_handlers::PROJECT_MANAGER_WINDOW) +
                                  " window not found");
    }
}

std::expected<void, std::string> resume_home_parked_project(platform::AppHandle* app) {
    auto* shell = dynamic_cast<platform::Shell*>(app);
    if (shell == nullptr) {
        return std::unexpected(std::string("command resume_home_parked_project needs the desktop shell"));
    }
    return app_handlers::show_and_focus_window(*shell, app_handlers::MAIN_WINDOW);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "resume_home_parked_project", &resume_home_parked_project,
                             ipc::arg::app("app"));
}

}  // namespace tavik::home_parked_project
