#pragma once
// Which media items of the window's project lie at or below paths that
// changed on disk, for the page after it saw folder changes.

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::project {

// The ids (hyphenated, lower case) in the order of the project's media
// items; the paths need not exist nor lie in the project folder.
runtime::Task<Result<std::vector<std::string>>> media_ids_for_paths(std::shared_ptr<state::ProjectSession> session,
                                                                   std::vector<std::string> paths);

Result<void> register_media_paths_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
