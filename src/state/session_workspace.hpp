#pragma once
// The session workspace's restart checkpoint freeze: once the terminal save
// has committed a restart checkpoint, later saves of the session workspace
// must not overwrite it until the page releases the freeze.

#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::state::session_workspace {

inline constexpr std::string_view WORKSPACE_FILE_NAME = "session-workspace.json";

inline constexpr std::string_view kCheckpointCommitted =
    "A restart checkpoint has already been committed";

// False at start; set by the terminal save after it commits a restart
// checkpoint. Other threads read it, so it is only ever touched atomically.
extern std::atomic<bool> CHECKPOINT_FROZEN;

// Called by the terminal save once the restart checkpoint is committed.
void freeze_checkpoint();

// Whether a save of the session workspace may go ahead: kCheckpointCommitted
// while the freeze holds.
std::expected<void, std::string> save_allowed();

// Clears the freeze with one atomic store, whether it was set or not.
void release_session_workspace_checkpoint();

// Whether the session-workspace file exists as a file in the data folder;
// false when the folder cannot be resolved.
bool has_workspace_checkpoint();

// Binds release_session_workspace_checkpoint.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::state::session_workspace
