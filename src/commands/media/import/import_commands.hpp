#pragma once
// The media bin's import and thumbnail commands for the page: `import_media`
// (file imports and clipboard pastes), `get_thumbnail`,
// `get_thumbnail_strip` (raw PNG bytes), `regenerate_thumbnails` and
// `check_media_status`.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
struct JsonText;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::media::import {

// EditRejected "invalid folder_id: {}" for a `folder_id` that is no UUID,
// before anything else; otherwise import_media_with_mode, answering the
// items (a JSON array, one per path). With `report_failures` true the
// files that cannot be imported do not stop the others
// (import_media_each), and the answer is the ImportOutcome object
// {"items", "failures"}.
runtime::Task<Result<ipc::JsonText>> import_media(platform::AppHandle* app,
                                                  std::shared_ptr<state::ProjectSession> session,
                                                  std::vector<std::string> paths,
                                                  std::optional<std::string> expected_project_root,
                                                  std::optional<std::string> folder_id,
                                                  std::optional<bool> copy_on_paste,
                                                  std::optional<bool> report_failures);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::import
