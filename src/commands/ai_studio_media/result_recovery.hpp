#pragma once
// Whether a partner pipeline task's result has already landed in the
// project: <media>/results/<taskId>.<ext>. It only looks; nothing is
// downloaded, copied or removed.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::ai_studio_result_recovery {

// The one non-empty regular file (a link is not followed) among the
// candidates, or none. EditRejected "invalid external generation task ID"
// unless the id is "zervq-" and a UUID; "multiple landed files for
// generation task" when two have landed; Io when a candidate cannot be
// looked at. Blocking.
Result<std::optional<std::filesystem::path>> find_result(const std::filesystem::path& results,
                                                         std::string_view task_id);

// The IPC command: the landed path, or null.
runtime::Task<Result<std::optional<std::string>>> recover_ai_studio_result(
    std::shared_ptr<state::ProjectSession> session, std::string task_id, std::string expected_project_root);

}  // namespace tavik::commands::ai_studio_result_recovery
