#include "commands/update_lifecycle.hpp"

#include "app/exit_persistence/update_install.hpp"
#include "commands/update_lifecycle_state.hpp"
#include "ipc/bind.hpp"
#include "platform/launch_mode.hpp"
#include "server/client.hpp"
#include "utils/atomic_write.hpp"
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

runtime::Task<std::expected<void, std::string>> save_session_snapshot(
    platform::AppHandle*, state::session_snapshot::SessionSnapshot snapshot) {
    auto path = state::session_snapshot::snapshot_path();
    if (!path) co_return std::unexpected(path.error());
    auto text = json::to_pretty_text(state::session_snapshot::normalized(std::move(snapshot)));
    if (!text) co_return std::unexpected("session snapshot save failed: " + text.error().to_string());
    std::filesystem::path target = *path;
    const utils::AtomicWriteResult written = co_await utils::write_bytes_atomic(std::move(target), std::move(*text));
    if (!written) co_return std::unexpected("session snapshot save failed: " + written.error().to_string());
    co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<void, std::string>> prepare_for_update_install(
    platform::AppHandle* app, std::shared_ptr<server::TavikServerClient> client) {
    co_return co_await app_exit_persistence::persist_before_update_install(app, *client);
}

void resume_after_update_install(std::shared_ptr<server::TavikServerClient> client) {
    (void)client->end_update_install();
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = register_state_commands(dispatcher); !bound) return bound;
    if (auto bound = ipc::bind_command(dispatcher, "save_session_snapshot", &save_session_snapshot,
                                       ipc::arg::app("app"),
                                       ipc::arg::json<state::session_snapshot::SessionSnapshot>("snapshot"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "prepare_for_update_install", &prepare_for_update_install,
                                       ipc::arg::app("app"),
                                       ipc::arg::state<server::TavikServerClient>("serverClient"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "resume_after_update_install", &resume_after_update_install,
                                       ipc::arg::state<server::TavikServerClient>("serverClient"));
        !bound) {
        return bound;
    }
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
