#include "home_parked_project.hpp"

#include "app_handlers/windows.hpp"
#include "ipc/bind.hpp"
#include "platform/shell.hpp"

namespace tavik::home_parked_project {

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
