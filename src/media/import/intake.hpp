#pragma once
// Whether a file may be imported where it lies, or must first be copied
// into the project: temporary files (the system's temporary folders, the
// application's cache, the agent's working folder) and generated media (a
// project's `.tavik/agent/chat-media` and `.tavik/ai-studio/media`) would
// vanish or move under the project; anything else in a project's `.tavik`
// is the project's own bookkeeping and is refused.

#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::import::intake {

// The canonical form, or the path itself when it has none (missing file,
// no permission).
std::filesystem::path resolved(const std::filesystem::path& path);

// `path` lies under `root`, seen through symbolic links on either side
// (whole components). Never for a relative root or the file-system root.
bool under_root(const std::filesystem::path& path, const std::filesystem::path& resolved_path,
                const std::filesystem::path& root);

// The system's temporary folders: the one the environment names (TMPDIR),
// and the fixed ones of Linux and macOS.
std::vector<std::filesystem::path> system_temporary_folders();

// The intake decision: true when the file must be copied in. EditRejected
// "cannot import files from project's .tavik/ directory: {}" for other
// files of the open project's `.tavik`, "open a project before importing
// temporary media" for temporary or generated media with no project open;
// Io when the configuration or cache folder cannot be determined.
runtime::Task<Result<bool>> needs_copy(state::app::AppState& state, std::filesystem::path path);

}  // namespace tavik::commands::media::import::intake
