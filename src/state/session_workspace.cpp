#include "state/session_workspace.hpp"

#include <filesystem>
#include <system_error>

#include "ipc/bind.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::state::session_workspace {

std::atomic<bool> CHECKPOINT_FROZEN{false};

void freeze_checkpoint() { CHECKPOINT_FROZEN.store(true); }

std::expected<void, std::string> save_allowed() {
    if (CHECKPOINT_FROZEN.load()) {
        return std::unexpected(std::string(kCheckpointCommitted));
    }
    return {};
}

void release_session_workspace_checkpoint() { CHECKPOINT_FROZEN.store(false); }

bool has_workspace_checkpoint() {
    auto dir = utils::data_dir();
    if (!dir) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(*dir / WORKSPACE_FILE_NAME, error);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "release_session_workspace_checkpoint",
                             &release_session_workspace_checkpoint);
}

}  // namespace tavik::state::session_workspace
