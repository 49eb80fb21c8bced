#pragma once
// Directory project creation: a folder the caller names becomes a new
// project (sidecar, seeded document, entry file, media index, identity),
// is registered in the catalogue and is opened in the calling window.
//
//   auto made = co_await init_directory_project_with_id(app, state, root, name, settings,
//                                                       std::nullopt, std::nullopt, Personal);
//
// Until the identity file is written, a failure removes the new `.tavik/`
// again; afterwards the workspace is complete and stays, registered or not.
// No creation gate is taken here: callers that must exclude other creations
// hold `create_local_project_gate()` around the call.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "persistence/server/server_link.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/ownership.hpp"
#include "types/project.hpp"
#include "types/settings.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::state::app {
class AppState;
}

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project {

// The document of a new project in `root`: named `name`, its entry path
// `root`/.tavik/project.tavik, created and modified at `now`, no media, the
// settings given (else the defaults) and one seed sequence, the active one.
types::ProjectState seed_project_document(std::string_view name, const std::filesystem::path& root,
                                          const std::optional<types::ProjectSettings>& settings,
                                          std::chrono::sys_time<std::chrono::nanoseconds> now);

// Makes sure `root` is a directory, creates and fills its sidecar under the
// folder's lifecycle lock, and writes the seeded document's entry file, the
// media index and meta.json (with `project_id` and `server_link` when
// given). Answers the seeded document; the lock is released on return.
runtime::Task<Result<types::ProjectState>> build_seeded_project_with_id_and_server(
    std::filesystem::path root, std::string name, std::optional<types::ProjectSettings> settings,
    std::optional<std::string> project_id, std::optional<ServerLink> server_link);

// The whole creation for the window of `state`; answers the document as
// created (the one installed in the window). `ownership` is what the
// catalogue records: Personal for a local project, Team for a team one.
runtime::Task<Result<types::ProjectState>> init_directory_project_with_id(
    platform::AppHandle& app, std::shared_ptr<state::app::AppState> state, std::string root, std::string name,
    std::optional<types::ProjectSettings> settings, std::optional<std::string> project_id,
    std::optional<ServerLink> server_link, state::local_project_repository::CatalogProjectOwnership ownership);

// A personal project with a new id and no server link.
runtime::Task<Result<types::ProjectState>> init_directory_project(platform::AppHandle& app,
                                                                  std::shared_ptr<state::app::AppState> state,
                                                                  std::string root, std::string name,
                                                                  std::optional<types::ProjectSettings> settings);

// Binds `init_directory_project`.
Result<void> register_directory_creation_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
