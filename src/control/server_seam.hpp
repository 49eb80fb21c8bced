#pragma once
// What the switch, the installer and the session registry ask of the
// control server and of the idle exit, by application handle.

#include <expected>
#include <string>

namespace tavik::platform {
class AppHandle;
}

namespace tavik::control {

std::expected<void, std::string> start_control_server(platform::AppHandle& app);
void stop_control_server(platform::AppHandle& app);
// A background launch with nothing left to do may now quit.
void rearm_idle_exit(platform::AppHandle& app);

}  // namespace tavik::control
