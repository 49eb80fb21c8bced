#pragma once
// Saving a project whose whole document is one file: a legacy single file
// (`<name>.tavik` with its sidecar `<name>.tavik.meta`, or `<name>.tavikproj`)
// or an inline workspace, whose entry `.tavik/project.tavik` holds
// everything. An inline workspace also gets `.tavik/meta.json`, and with a
// catalogue its timeline is recorded there before any file is written and
// the folder registered after.
//
//   co_await save_legacy(app, state, catalog, "/p/film.tavik", "tavik", ProjectStorageMode::LegacySingle);
//   co_await save_legacy(app, state, catalog, root / ".tavik/project.tavik", "tavik",
//                        ProjectStorageMode::InlineWorkspace);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_catalog.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
enum class ProjectStorageMode : std::uint8_t;
}  // namespace tavik::state::app

namespace tavik::commands::project {

// Writes the window's project to `path`: timeline text when `extension` is
// exactly "tavik" (with the application metadata in the sidecar, which is
// removed when there is none), indented project JSON otherwise (no sidecar;
// a `<name>.tavik.meta` beside it belongs to a `<name>.tavik` project and is
// left alone). The caller holds the window's lifecycle lock; an inline
// workspace's folder lock is held from the layout gate to the graph repair.
// `mode` is InlineWorkspace or LegacySingle. Without `app` the recent
// projects stay as they are; without `catalog` nothing reaches a catalogue.
// Only the sidecar's write may fail without failing the save.
runtime::Task<Result<void>> save_legacy(platform::AppHandle* app, state::app::AppState& state,
                                        std::optional<state::LocalProjectCatalog> catalog, std::filesystem::path path,
                                        std::string extension, state::app::ProjectStorageMode mode);

}  // namespace tavik::commands::project
