#pragma once
// Commands of the update lifecycle that carry the user's place across an
// update restart: reading back and clearing the session snapshot, and its
// schema version, which the page writes into the snapshots it hands back.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/session_snapshot.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::update_lifecycle {

inline constexpr std::uint32_t SESSION_SNAPSHOT_SCHEMA_VERSION = state::session_snapshot::SCHEMA_VERSION;

std::uint32_t session_snapshot_schema_version();

// The snapshot to restore, or none: none in a background launch and while a
// session-workspace checkpoint exists (that restores the session instead).
std::expected<std::optional<state::session_snapshot::SessionSnapshot>, std::string> load_session_snapshot(
    platform::AppHandle* app);

void clear_session_snapshot(platform::AppHandle* app);

// Stores the snapshot, normalised, as indented JSON written atomically; the
// previous file stays whole when the write fails.
runtime::Task<std::expected<void, std::string>> save_session_snapshot(
    platform::AppHandle* app, state::session_snapshot::SessionSnapshot snapshot);

// Durable state to disk and the sign-in held steady before an update is
// installed (see app_exit_persistence::persist_before_update_install).
runtime::Task<std::expected<void, std::string>> prepare_for_update_install(
    platform::AppHandle* app, std::shared_ptr<server::TavikServerClient> client);

// Lifts the hold of a prepared installation, if any.
void resume_after_update_install(std::shared_ptr<server::TavikServerClient> client);

// Binds the commands above.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::update_lifecycle
