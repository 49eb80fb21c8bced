#include "commands/project_windows.hpp"

#include <chrono>

#include "ipc/bind.hpp"
#include "ipc/project_sessions.hpp"

namespace tavik::commands::project_windows {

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

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "get_app_process_started_at",
                                       &process_started_at_ms);
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "get_foreground_editor_window",
                             &get_foreground_editor_window, ipc::arg::app("app"));
}

}  // namespace tavik::commands::project_windows
