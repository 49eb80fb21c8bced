#pragma once
// The front door of media import for code inside the application: the
// agent's tools, previz, synced collaboration media, the project folder's
// own import and folder imports. Both entries take the window's project
// lifecycle lock for the whole import, check that the open project is the
// one the caller means, and run the import pipeline
// (commands/media/import/pipeline) under the lock.

#include <optional>
#include <string>
#include <vector>

#include "media/import/outcome.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "types/project_dir.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media {

// The shared body. `copy_on_paste` is given only for a clipboard paste
// (true: copy every pasted file in; false: reference them where they lie).
// With `expected_project_root`, the open project must be that folder
// (compared canonically): EditRejected "no project is open" / "project
// changed while importing media", Io when either cannot be canonicalised. A
// paste without it: EditRejected "clipboard import requires a project". A
// `folder_id` that names no bin is ignored. The pipeline's errors pass
// unchanged.
runtime::Task<Result<std::vector<types::MediaItem>>> import_media_with_mode(
    platform::AppHandle& app, state::app::AppState& state, std::vector<std::string> paths,
    std::optional<std::string> expected_project_root, std::optional<utils::Uuid> folder_id,
    std::optional<bool> copy_on_paste);

// import_media_with_mode for a selection of files: the same checks fail
// the whole call, but a file that cannot be imported is reported in the
// outcome's failures and the others are imported (import_paths_each).
runtime::Task<Result<import::ImportOutcome>> import_media_each(platform::AppHandle& app,
                                                               state::app::AppState& state,
                                                               std::vector<std::string> paths,
                                                               std::optional<std::string> expected_project_root,
                                                               std::optional<utils::Uuid> folder_id,
                                                               std::optional<bool> copy_on_paste);

// A plain import (no paste): import_media_with_mode without a copy-on-paste
// choice. `mode` is the project folder's import mode of the caller, if it
// has one; the bin takes files where they are in every mode, so it does
// not change the import.
runtime::Task<Result<std::vector<types::MediaItem>>> import_media_inner(
    platform::AppHandle& app, state::app::AppState& state, std::vector<std::string> paths,
    std::optional<std::string> expected_project_root, std::optional<utils::Uuid> folder_id,
    std::optional<types::ImportMode> mode = std::nullopt);

}  // namespace tavik::commands::media
