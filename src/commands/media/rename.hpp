#pragma once
// Giving a media item a display name (its clip name) or clearing it. The
// file on disk keeps its name and place.

#include <memory>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::media::rename {

// `path` is an absolute path or any Media Bin file reference; `name` is
// trimmed, and a name of white space only clears the clip name. In a
// catalogued project the document changes only after the catalogue took the
// new revision, with one undo entry "Rename Media"; otherwise the name goes
// to the project's media bin index, without undo. EditRejected "No active
// project" without a project folder, "File is not in the Media Bin" when no
// item of a catalogued project holds the file.
runtime::Task<Result<void>> rename_media_item(std::shared_ptr<state::ProjectSession> session, std::string path,
                                              std::string name);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::rename
