#pragma once
// Which folder a project lives in, and whether two names reach one folder.
//
//   auto root = workspace_root_for_project(project);   // <root> of <root>/.tavik/project.tavik
//   auto same = same_workspace_root(a, b);              // through links; Io when either is missing

#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

// The folder holding `.tavik` when the project's recorded path is a
// workspace entry; none for an unsaved project or a legacy single file.
std::optional<std::filesystem::path> workspace_root_for_project(const types::ProjectState& project);

// Whether both paths resolve (links followed) to the same folder, compared
// component by component. Io "resolve project lifecycle root {}: {}" when
// either cannot be resolved. Blocking.
Result<bool> same_workspace_root(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace tavik::commands::project
