#pragma once
// The AI studio's source inputs: a file taken into the project as a
// snapshot (so a later change of the original cannot change the input),
// and an SVG read as text for the page's editor.

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::ai_studio {

// The snapshot's path: in the media folder's "sources", or for a workspace
// in its own folder, given below `expected_project_root`.
runtime::Task<Result<std::string>> snapshot_ai_studio_source(std::shared_ptr<state::ProjectSession> session,
                                                             std::string file_path, std::string expected_project_root,
                                                             std::optional<std::string> workspace_id);

// The whole text of an ".svg" file of 1 to 16 MiB that is valid UTF-8.
runtime::Task<Result<std::string>> read_svg_source(std::string path);

}  // namespace tavik::commands::ai_studio
