#pragma once
// Before a save: media the project still needs (its clips play them, or the
// import records say they were imported) but that dropped out of its media
// list are put back from the window's cache of loaded media entries, so the
// saved media index does not lose them.

#include "persistence/media/imported_media_paths.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

// Appends to `project.media_items`, from `state`'s media cache: first the
// cached items that media clips reference, in ascending id order; then the
// cached items whose path is among `imported_paths`, by path and then id,
// unless the list already has their id or their path. Answers whether
// anything was appended. The caller holds the project for writing; the
// cache's read lock is taken here.
runtime::Task<bool> promote_cached_workspace_media_refs_with_paths(state::app::AppState& state,
                                                                   types::ProjectState& project,
                                                                   const MediaPathSet& imported_paths);

}  // namespace tavik::commands::project
