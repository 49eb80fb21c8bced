#pragma once
// The page's commands of the media transfer: ask for the originals of large
// synced videos on this device, and retry the project's failed fonts.

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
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

namespace tavik::commands::project::project_sync_originals {

// Marks every media id as wanted here as an original and starts a media
// pass; "invalid media id: …" (nothing changed) or "No active project".
runtime::Task<std::expected<void, std::string>> fetch_project_sync_originals(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::vector<std::string> media_ids);

// set_want(original requested) for each id, then a media pass.
void request_originals(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> window,
                       const utils::Uuid& project_id, const std::vector<utils::Uuid>& media_ids);

}  // namespace tavik::commands::project::project_sync_originals

namespace tavik::commands::project::project_sync_media {

// fetch_project_sync_originals and retry_project_fonts on the dispatcher.
Result<void> register_project_sync_media_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::project_sync_media
