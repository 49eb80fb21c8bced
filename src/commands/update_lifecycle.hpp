#pragma once
// Commands of the update lifecycle. So far only the session snapshot's
// schema version, which the page writes into the snapshots it hands back.

#include <cstdint>

#include "error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::update_lifecycle {

inline constexpr std::uint32_t SESSION_SNAPSHOT_SCHEMA_VERSION = 1;

std::uint32_t session_snapshot_schema_version();

// Binds session_snapshot_schema_version.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::update_lifecycle
