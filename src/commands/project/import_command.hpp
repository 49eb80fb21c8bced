#pragma once
// The IPC command `import_media_to_project`: links files into the open
// project's folder (or hands them to the media bin in reference mode) and
// answers the records made and the sources that failed.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "persistence/media/import.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
namespace app {
class AppState;
}
}  // namespace tavik::state

namespace tavik::commands::project::import {

// The media bin's import (file paths, project root, target bin, mode): the
// media items made, in order. Unless a test installs another, this is the
// media bin's own `import_media_inner`.
using BinImport = std::function<runtime::Task<Result<std::vector<types::MediaItem>>>(
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state, std::vector<std::string> paths,
    std::optional<std::string> project_root, std::optional<utils::Uuid> target_bin,
    std::optional<types::ImportMode> mode)>;
void set_bin_import(BinImport import);

// Reference mode: each source, restored from quarantine when missing, goes
// to the bin one by one; a record (not written) tells whether the bin kept
// the file where it is (`reference`) or placed it elsewhere (`copy`).
runtime::Task<ImportMediaResult> reference_into_bin(platform::AppHandle* app,
                                                    std::shared_ptr<state::app::AppState> state,
                                                    ImportMediaRequest request);

// Io "Project root is not a directory: {}" before anything else, then
// reference mode or `run_import` on the blocking pool.
runtime::Task<Result<ImportMediaResult>> import_media_to_project_inner(platform::AppHandle* app,
                                                                       std::shared_ptr<state::app::AppState> state,
                                                                       ImportMediaRequest request);

runtime::Task<Result<ImportMediaResult>> import_media_to_project(platform::AppHandle* app,
                                                                 std::shared_ptr<state::ProjectSession> session,
                                                                 ImportMediaRequest request);

Result<void> register_import_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::import
