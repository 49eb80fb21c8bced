#pragma once
// Where a project lives: the catalogue records one folder per project id,
// and a folder carries its id in .tavik/meta.json. When the two disagree
// (the folder was moved, or copied) opening and saving never guess: they
// stop with a location conflict naming both folders, which the user resolves
// by confirming the relocation of a moved project or by forking a copy into
// a project of its own.
//
//   co_await validate_save_location(root, catalog);   // before any write
//   require_registered_location(verdict, id, root);   // after a check or register

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/contract.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project {

// ProjectLocationConflict {kind ("moved" / "duplicate"), the canonical id,
// both folders as display text}.
TavikError location_conflict(std::string_view kind, const types::project_model::ProjectId& project_id,
                             const std::filesystem::path& existing, const std::filesystem::path& requested);

// Accepts Created and Unchanged. Moved is ProjectRepository "workspace
// open/save cannot implicitly confirm project relocation"; RelocationRequired
// a "moved" conflict; Conflict a "duplicate" conflict.
Result<void> require_registered_location(const state::local_project_repository::LocationRegistration& registration,
                                         const types::project_model::ProjectId& project_id,
                                         const std::filesystem::path& requested);

// The check a save makes before it writes `root`: none without a catalogue
// or without a project id in the folder; the catalogue's failure when it is
// unavailable (before meta.json is read); otherwise the catalogue's verdict
// through require_registered_location. Changes nothing.
runtime::Task<Result<void>> validate_save_location(std::filesystem::path root,
                                                   std::optional<state::LocalProjectCatalog> catalog);

// Gives the copied folder `duplicate_path` of the registered project a new
// id and answers it; the catalogue and the registered folder are untouched.
runtime::Task<Result<std::string>> fork_duplicate(state::LocalProjectCatalog catalog, std::string project_id,
                                                  std::string duplicate_path);

// Records `new_path` as the folder of the project the catalogue holds at
// `previous_path`, after checking the new folder carries the project's id.
runtime::Task<Result<void>> confirm_relocation(state::LocalProjectCatalog catalog, std::string project_id,
                                               std::string previous_path, std::string new_path);

// The IPC commands: the same with the application's catalogue.
runtime::Task<Result<std::string>> fork_project_copy(platform::AppHandle* app, std::string project_id,
                                                     std::string duplicate_path);
runtime::Task<Result<void>> confirm_project_relocation(platform::AppHandle* app, std::string project_id,
                                                       std::string previous_path, std::string new_path);

// Binds `fork_project_copy` and `confirm_project_relocation`.
Result<void> register_project_location_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
