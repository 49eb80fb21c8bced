#pragma once
// The home screen's project list and the operations on listed projects.
//
// The list joins the catalogue's workspace projects (first, in catalogue
// order) with the recent-projects entries the catalogue does not know (after,
// in file order); neither half is sorted again.
//
//   get_recent_projects      the joined list
//   forget_recent_project    drops a location from the file and the catalogue
//   forget_missing_project   drops a catalogue project whose folder is gone
//   clear_recent_projects    empties the file (catalogue projects stay listed)
//   update_project_settings  renames the open project and replaces its settings
//   update_project_name      renames the open project
//   rename_project_folder    renames a project folder on disk, then the catalogue
//                            and the file follow
//   delete_project_to_trash  moves a project folder to the Trash, then forgets it
//
// Rename and Trash refuse a project that any window has open or has parked,
// not only the caller's: the holder's next save would write into a folder
// that is no longer there.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_catalog.hpp"
#include "state/recent_projects.hpp"
#include "types/project_model/ids.hpp"
#include "types/settings.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::project {

using state::recent_projects::RecentProject;

// The joined list from a data folder and an opened catalogue: what the page
// and the control listing both show.
Result<std::vector<RecentProject>> joined_recent_projects(const std::filesystem::path& data_dir,
                                                          const state::LocalProjectCatalog& catalog);
// The same, resolving the data folder (Io) and the catalogue of `app`.
runtime::Task<Result<std::vector<RecentProject>>> load_joined_recent_projects(platform::AppHandle* app);

runtime::Task<Result<std::vector<RecentProject>>> get_recent_projects(platform::AppHandle* app);
runtime::Task<Result<void>> forget_recent_project(platform::AppHandle* app, std::string path);
runtime::Task<Result<void>> forget_missing_project(platform::AppHandle* app, std::string project_id);
runtime::Task<Result<void>> clear_recent_projects(platform::AppHandle* app);

runtime::Task<Result<types::ProjectSettings>> update_project_settings(platform::AppHandle* app,
                                                                      std::shared_ptr<state::ProjectSession> session,
                                                                      std::string name,
                                                                      types::ProjectSettings settings);
runtime::Task<Result<std::string>> update_project_name(platform::AppHandle* app,
                                                       std::shared_ptr<state::ProjectSession> session,
                                                       std::string name);
runtime::Task<Result<std::string>> rename_project_folder(platform::AppHandle* app,
                                                         std::shared_ptr<state::ProjectSession> session,
                                                         std::string path, std::string new_name);
runtime::Task<Result<void>> delete_project_to_trash(platform::AppHandle* app,
                                                    std::shared_ptr<state::ProjectSession> session,
                                                    std::string path);

// ---- Shared helpers ----

// The window's catalogue project id; EditRejected "No project is open".
runtime::Task<Result<types::project_model::ProjectId>> active_project_id(const state::ProjectSession& session);

// Whether the catalogue records the project as a team project;
// ProjectRepository when the catalogue is unavailable, cannot list, or has
// no such project ("active project {} is not registered").
Result<bool> active_project_is_team(const state::LocalProjectCatalog& catalog,
                                    const types::project_model::ProjectId& project_id);

// The session has a project open and its folder (the parent of its entry
// file's `.tavik`) is the same location as `path`.
runtime::Task<bool> is_open_project(const state::ProjectSession& session, std::filesystem::path path);

// Equal by components, else both resolve to one real path.
bool same_location(const std::filesystem::path& a, const std::filesystem::path& b);

struct DeleteTarget {
    std::filesystem::path folder;  // normalised
    bool exists = false;
};
// EditRejected "{} is not a Tavik project folder" (the path as given) for
// an existing location that is not a project folder.
Result<DeleteTarget> delete_target(const std::filesystem::path& path);

// Moves one folder to the user's Trash; the facility's error text on refusal.
using TrashMover = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// The list operations' bodies with their collaborators passed in, so tests
// can reach every step; the commands above call them with the application's.
struct ListOperationContext {
    platform::AppHandle* app = nullptr;  // for the windows and parked project; may be null
    std::optional<state::LocalProjectCatalog> catalog;  // none: the catalogue cannot be opened
    std::expected<std::filesystem::path, std::string> data_dir;
    TrashMover trash;
};
runtime::Task<Result<std::string>> rename_project_folder_with(ListOperationContext context,
                                                              std::shared_ptr<state::ProjectSession> session,
                                                              std::string path, std::string new_name);
runtime::Task<Result<void>> delete_project_to_trash_with(ListOperationContext context,
                                                         std::shared_ptr<state::ProjectSession> session,
                                                         std::string path);

}  // namespace tavik::commands::project
