#include "commands/update_lifecycle.hpp"

#include "ipc/bind.hpp"
#include "launch_mode.hpp"
#include "state/session_snapshot_json.hpp"
#include "state/session_workspace.hpp"

namespace tavik::commands::update_lifecycle {

std::uint32_t session_snapshot_schema_version() { return SESSION_SNAPSHOT_SCHEMA_VERSION; }

std::expected<std::optional<state::session_snapshot::SessionSnapshot>, std::string> load_session_snapshot(
    platform::AppHandle* app) {
    if (app != nullptr && launch_mode::is_background(*app)) return std::nullopt;
    if (state::session_workspace::has_workspace_checkpoint()) return std::nullopt;
    return state::session_snapshot::load();
}

void clear_session_snapshot(platform::AppHandle*) { state::session_snapshot::clear(); }

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "session_snapshot_schema_version",
                                       &session_snapshot_schema_version);
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "load_session_snapshot", &load_session_snapshot,
                                       ipc::arg::app("app"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "clear_session_snapshot", &clear_session_snapshot, ipc::arg::app("app"));
}

}  // namespace tavik::commands::update_lifecycle
