#pragma once
// Where a workspace project keeps its AI studio media.

#include <filesystem>

#include "base/error.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::ai_studio {

// `<project folder>/.tavik/ai-studio/media` of a project saved as a
// workspace. Io "project must be saved before AI Studio graph
// persistence" for a project without a file, "workspace project path is not
// the canonical .tavik/project.tavik entry: {}" for any other file.
Result<std::filesystem::path> ai_studio_media_dir(const types::ProjectState& project);

}  // namespace tavik::commands::ai_studio
