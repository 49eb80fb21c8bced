#pragma once
// The media catalogue as the page asks for it: the calling window's project
// catalogue refreshed from the file system (which volume each media file
// lies on, where, and whether it is there now) and its rows.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/media_catalog.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::media_catalog {

using state::local_project_repository::MediaCatalogEntry;

// Under the window's lifecycle lock: checks that the window still shows the
// expected project, refreshes its catalogue and lists it, and answers the
// rows only if the project is still the same. Failures are plain messages:
// "expected Project ID is invalid", "active Project changed while
// Production Tracking was running", the catalogue's or the repository's
// message, or the text of a failed background task.
runtime::Task<std::expected<std::vector<MediaCatalogEntry>, std::string>> media_catalog_status(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string expected_project_id);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media_catalog
