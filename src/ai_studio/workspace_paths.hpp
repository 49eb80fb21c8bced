#pragma once
// The fixed paths of a project saved as a workspace folder, taken from the
// project's recorded entry file.

#include <filesystem>

#include "base/error.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::ai_studio {

struct WorkspacePaths {
    std::filesystem::path root;      // the project folder
    std::filesystem::path entry;     // <root>/.tavik/project.tavik
    std::filesystem::path sidecar;   // <root>/.tavik
    std::filesystem::path media_dir; // <root>/.tavik/ai-studio/media
};

// Io "project must be saved before AI Studio graph persistence"
// for a project without a file, "workspace project path is not the
// canonical .tavik/project.tavik entry: {}" for any other file.
Result<WorkspacePaths> workspace_paths(const types::ProjectState& project);

}  // namespace tavik::commands::ai_studio
