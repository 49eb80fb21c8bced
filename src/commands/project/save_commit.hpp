#pragma once
// The window's link to the project's history store: opened (or created) in
// the project's `.tavik` folder when a project is opened or created, so that
// saves can commit to it.

#include <filesystem>
#include <optional>

#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

// Fills the window's history-store slot with the store of `root`/.tavik,
// opened on the blocking pool, or empties it (no root, or the store cannot
// be opened: logged as a warning). Never fails.
runtime::Task<void> install_git_repo(std::optional<std::filesystem::path> root, state::app::AppState& state);

}  // namespace tavik::commands::project
