#pragma once
// The one road by which a project folder becomes the open project of a
// window, and the three open commands of the page that take it.
//
//   auto opened = co_await open_project_path_inner(app, state, "/home/u/Cut", std::nullopt, std::nullopt);
//   auto maybe = co_await open_project_path_with_policy(app, state, path, {}, {}, OpenPolicy::DeclineIfOpen);
//
// The road runs in three phases: reading the folder and the catalogue
// without any window lock; reconciling with the catalogue under the window's
// lifecycle lock; and installing into the window, still under it. Nothing of
// the window changes before the third phase, so a failed or declined open
// leaves the window's current project open and usable. What the first two
// phases wrote to disk and to the catalogue (a promoted id, an adoption, a
// preserved copy of local work) stays.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/ownership.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::project::workspace_materialization {
// Who last wrote a folder, as its materialization stamp tells.
enum class FolderWriter : std::uint8_t;
}

namespace tavik::commands::project {

using state::local_project_repository::CatalogProjectOwnership;
using workspace_materialization::FolderWriter;
using types::project_model::ProjectId;

// What an open does when the window already shows a project.
enum class OpenPolicy : std::uint8_t {
    Replace = 0,        // the opened project replaces it
    DeclineIfOpen = 1,  // nothing is installed and the open answers declined
};

// The whole open: the installed project's document (a copy, which holds the
// proxy paths the companions found), none when `DeclineIfOpen` declined, or
// the first failure. `path` is used as given, not canonicalised.
// `ownership` is the catalogue authority the caller asks for (none: the
// workspace's own); `expected_project_id` the id the folder must hold.
runtime::Task<Result<std::optional<types::ProjectState>>> open_project_path_with_policy(
    platform::AppHandle& app, std::shared_ptr<state::app::AppState> state, std::string path,
    std::optional<CatalogProjectOwnership> ownership, std::optional<ProjectId> expected_project_id,
    OpenPolicy policy);

// The road with `Replace`; it never answers declined (such an answer would
// be Internal "a replacing open declined to replace").
runtime::Task<Result<types::ProjectState>> open_project_path_inner(
    platform::AppHandle& app, std::shared_ptr<state::app::AppState> state, std::string path,
    std::optional<CatalogProjectOwnership> ownership, std::optional<ProjectId> expected_project_id);

// Who wrote `root` last, as far as an open cares: `AnotherCatalog` when
// another catalogue saved it after this catalogue's head of the project's
// timeline; `Unknown` without an identity or when this catalogue holds no
// timeline head. A catalogue failure is ProjectRepository with the
// repository's text.
runtime::Task<Result<FolderWriter>> folder_writer_for_open(
    state::local_project_repository::SqliteProjectRepository& repository, std::filesystem::path root,
    std::optional<ProjectId> identity);

// Opens the registered project `id` wherever the catalogue last saw its
// folder, with `ownership` requested of the catalogue. ProjectLocationMissing
// when no folder is registered (empty last known path) or the registered one
// is gone (its path); the road refuses a folder holding another id.
runtime::Task<Result<types::ProjectState>> open_project_by_id_inner(
    platform::AppHandle& app, std::shared_ptr<state::app::AppState> state, ProjectId id,
    std::optional<CatalogProjectOwnership> ownership);

// The page's commands.
runtime::Task<Result<types::ProjectState>> open_project(platform::AppHandle* app,
                                                        std::shared_ptr<state::ProjectSession> session,
                                                        std::string path);
runtime::Task<Result<types::ProjectState>> open_project_by_id(platform::AppHandle* app,
                                                              std::shared_ptr<state::ProjectSession> session,
                                                              std::string project_id);
// Null when the window already shows a project; that project stays.
runtime::Task<Result<std::optional<types::ProjectState>>> resume_session_project(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string path);

// Binds `open_project`, `open_project_by_id` and `resume_session_project`.
Result<void> register_open_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
