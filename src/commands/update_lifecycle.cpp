#include "commands/update_lifecycle.hpp"

#include "ipc/bind.hpp"

namespace tavik::commands::update_lifecycle {

std::uint32_t session_snapshot_schema_version() { return SESSION_SNAPSHOT_SCHEMA_VERSION; }

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "session_snapshot_schema_version",
                             &session_snapshot_schema_version);
}

}  // namespace tavik::commands::update_lifecycle
