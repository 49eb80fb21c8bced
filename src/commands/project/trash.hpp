#pragma once
// The project trash commands of the page: inspect and trash files of the
// project open in the calling window, restore a queued operation, list the
// queue, delete operations for good, and finalise what undo or an
// interruption left behind (also in projects no window has open).
//
// Locks, always in this order: the window's lifecycle lock, its undo mutex,
// its project lock. A trash is one undo entry "Delete Media" whose undo and
// redo move the batch (applied by the project-wide undo).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "persistence/trash/trash_queue.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project::trash {

// The time the trash commands use: the system clock, unless the
// application manages a TrashClock (tests manage their own on the handle
// they call through).
using Clock = std::function<json::UtcDateTime()>;
struct TrashClock {
    Clock clock;
};
// The managed TrashClock of `app` when it has one, else the system clock.
json::UtcDateTime now(const platform::AppHandle* app = nullptr);

// The window's directory project root as stored; EditRejected "No active
// directory project" otherwise.
runtime::Task<Result<std::filesystem::path>> require_active_project_root(state::app::AppState& app);

// What a caller (the agent) read of the first path before asking to
// delete it: the delete is refused when the file changed since.
struct DeleteExpectation {
    enum class Kind { ContentDigest, ModifiedStamp };
    Kind kind = Kind::ContentDigest;
    std::string value;
};

runtime::Task<Result<trash_queue::ProjectFileDeleteInspection>> inspect_project_file_delete(
    std::shared_ptr<state::ProjectSession> session, std::vector<std::string> paths);

runtime::Task<Result<trash_queue::ProjectFileTrashResult>> trash_project_files(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::vector<std::string> paths);

// The one trash routine; `app` may be null (no event).
runtime::Task<Result<trash_queue::ProjectFileTrashResult>> trash_project_files_checked_inner(
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state, std::vector<std::string> paths,
    std::optional<DeleteExpectation> expectation);

runtime::Task<Result<void>> restore_project_trash_operation(platform::AppHandle* app,
                                                            std::shared_ptr<state::ProjectSession> session,
                                                            utils::Uuid operation_id);

runtime::Task<Result<std::vector<trash_queue::TrashQueueOperation>>> list_project_trash_queue(
    std::shared_ptr<state::ProjectSession> session);

runtime::Task<Result<void>> permanently_delete_project_trash_operation(std::shared_ptr<state::ProjectSession> session,
                                                                       utils::Uuid operation_id);

runtime::Task<Result<std::uint64_t>> empty_project_trash(std::shared_ptr<state::ProjectSession> session);

runtime::Task<Result<trash_queue::FinalizeProjectTrashResult>> finalize_expired_project_trash(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session);

Result<void> register_trash_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::trash
