#pragma once
// Save a Copy: the project open in a window written to another place, the
// window left as it is (its project, path, unsaved flag, undo and watchers).
// The copy is a new project folder with a new id, or a legacy single file
// for a target ending in ".tavik" or ".tavikproj"; it is neither opened,
// registered nor added to the recent projects.
//
// A folder copy is staged in `.tavik.copy-tmp-<uuid>` inside the target and
// installed as `.tavik` by one no-replace rename, so a `.tavik` made by
// anyone else after the emptiness check is never replaced; a file system
// without the exclusive rename refuses the copy instead of risking it.

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project_ops {

inline constexpr std::string_view COPY_STAGING_PREFIX = ".tavik.copy-tmp-";

runtime::Task<Result<void>> save_project_copy(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                              std::string path);

// Steps after the healing: under the window's lifecycle lock, the copy by
// target kind, then the log event and the audit line. `app` may be null (no
// audit line).
runtime::Task<Result<void>> save_copy_dispatch(platform::AppHandle* app, state::app::AppState& state,
                                               std::string path);

// Renames the folder `from` to `to` in one step that never replaces `to`:
// EditRejected "The Save a Copy destination {} was claimed by another
// project. Nothing was overwritten."; Io "Save a Copy staging path contains
// a NUL byte" / "Save a Copy destination contains a NUL byte"; Io
// "atomically install Save a Copy workspace: {}" otherwise (an unsupported
// flag included).
Result<void> rename_dir_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Binds save_project_copy.
Result<void> register_save_copy_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_ops
