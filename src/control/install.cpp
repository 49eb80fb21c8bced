#include "control/install.hpp"

#include <memory>

#include "commands/app_handlers/windows.hpp"
#include "control/control_switch.hpp"
#include "control/external_sessions.hpp"
#include "control/idle_exit.hpp"
#include "control/server_seam.hpp"
#include "control/skill_install.hpp"
#include "platform/launch_mode.hpp"
#include "platform/shell.hpp"
#include "utils/log.hpp"

namespace tavik::control {

namespace {
constexpr std::string_view kInstallLog = "control";
}

void install(platform::Shell& shell) {
    shell.managed().manage(std::make_shared<ExternalSessions>());
    shell.managed().manage(std::make_shared<skill_install::SkillInstall>());
    idle::install(shell);

    if (preference::enabled()) {
        if (auto started = start_control_server(shell)) {
            // Launch never makes a link, and an existing one needs nothing
            // on this platform.
            rearm_idle_exit(shell);
            return;
        } else {
            log::warn(kInstallLog, "command-line control did not start: " + started.error());
        }
    }
    if (launch_mode::is_background(shell)) {
        log::info(kInstallLog, "background launch without command-line control: quitting");
        app_handlers::QUIT_CONFIRMED.store(true);
        shell.request_exit(0);
        return;
    }
    rearm_idle_exit(shell);
}

}  // namespace tavik::control
