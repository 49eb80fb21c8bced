#pragma once
// The one frozen copy of a window's project that a save writes, taken at one
// instant under the project's locks together with the token that later tells
// whether the live project moved on.
//
//   auto snap = co_await snapshot_for_save(carried, state, entry, name, target_root, saved_at);
//   render(snap->project) …;  apply_save_to_state(…, snap->token, …);

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "persistence/save/save_token.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

struct SaveSnapshot {
    types::ProjectState project;
    ProjectSaveToken token;
};

// Puts media the project still needs back into the live project (setting its
// unsaved flag and, after the locks, the media index's dirty mark), takes the
// token and the copy under the undo lock and the project write lock, then on
// the copy only: merges `carried` by id, relocates its media for
// `relocation_target`, and sets its path, modification time and name.
// EditRejected at once while an undo group or a live edit is open.
runtime::Task<Result<SaveSnapshot>> snapshot_for_save(std::optional<std::vector<types::MediaItem>> carried,
                                                      state::app::AppState& state, std::filesystem::path entry_path,
                                                      std::optional<std::string> name,
                                                      std::optional<std::filesystem::path> relocation_target,
                                                      std::chrono::sys_time<std::chrono::nanoseconds> saved_at);

// Merges `carried` into `items` by id: a known id replaces the item in its
// place, a new one is appended (and a later duplicate replaces it).
void merge_media_by_id(std::vector<types::MediaItem>& items, std::vector<types::MediaItem> carried);

}  // namespace tavik::commands::project
