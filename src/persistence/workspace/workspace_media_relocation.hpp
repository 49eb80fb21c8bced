#pragma once
// Media that follow a project into another folder. Items stored under the
// old project folder are re-rooted onto the target, and each file is made
// reachable there: a symbolic link to the existing file, or a private copy
// for AI Studio canvas media (the only media allowed inside `.tavik`).
//
//   co_await relocate_media_for_workspace_target(target_root, copy);  // the copy being saved

#include <filesystem>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

// Nothing without a workspace entry path or when the project already lives
// in `target_root` (the same folder, even when reached through a link).
// EditRejected "Media path must not live inside .tavik: {}" before any file
// is touched; the first failing transfer ends the run (earlier ones stay)
// and leaves the paths unchanged. Afterwards every moved item points under
// the target, is offline exactly when its source was missing, and loses a
// thumbnail or proxy that lay under the old folder.
runtime::Task<Result<void>> relocate_media_for_workspace_target(std::filesystem::path target_root,
                                                                types::ProjectState& project);

// A link at `target` to the file `source` names (a link source is followed
// one step); answers whether the source is missing. A target that is
// already that link is fine; anything else there is EditRejected "Save
// target already contains a different media file: {}". Blocking.
Result<bool> materialize_media_link(const std::filesystem::path& source, const std::filesystem::path& target);

// A copy of the regular file `source` at `target`, which must not exist;
// answers whether the source is missing. Blocking.
Result<bool> materialize_private_media_copy(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tavik::commands::project
