#pragma once
// Installing an opened or newly created project into its window: the one
// place where a window's project changes. Everything the window shows of its
// project (undo history, document, sequence version, storage mode, open flag,
// project id, history store, last-commit time) changes here together, under
// the undo and document locks, so that no edit, save or restore of the
// window sees a half-installed project.

#include <filesystem>
#include <optional>

#include "runtime/runtime.hpp"
#include "state/app/project_domain.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

// The caller holds the window's LifecycleLock. With `decline_if_open` and a
// window that already has a project open, nothing changes and the answer is
// false. Otherwise: undo history and timeline journal cleared, a copy of
// `document` installed, sequence version raised, `storage_mode` installed,
// open flag set, project id set, the history store of `workspace_root`
// installed and the last-commit time reset; the answer is true. Never fails.
runtime::Task<bool> install_opened_project(state::app::AppState& state, const types::ProjectState& document,
                                           types::project_model::ProjectId project_id,
                                           state::app::ProjectStorageMode storage_mode,
                                           std::optional<std::filesystem::path> workspace_root,
                                           bool decline_if_open);

// The same, moving `document` in rather than copying it: the open road has
// no use for its document once it is the window's. A declined install
// leaves `document` as it was.
runtime::Task<bool> install_opened_project(state::app::AppState& state, types::ProjectState&& document,
                                           types::project_model::ProjectId project_id,
                                           state::app::ProjectStorageMode storage_mode,
                                           std::optional<std::filesystem::path> workspace_root,
                                           bool decline_if_open);

}  // namespace tavik::commands::project
