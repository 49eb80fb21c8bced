#include "ai_studio/media_dir.hpp"

#include "ai_studio/workspace_paths.hpp"

namespace tavik::commands::ai_studio {

Result<std::filesystem::path> ai_studio_media_dir(const types::ProjectState& project) {
    auto paths = workspace_paths(project);
    if (!paths) return std::unexpected(std::move(paths.error()));
    return std::move(paths->media_dir);
}

}  // namespace tavik::commands::ai_studio
