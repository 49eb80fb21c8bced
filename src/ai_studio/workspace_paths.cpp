#include "ai_studio/workspace_paths.hpp"

#include <string_view>

#include "types/project.hpp"
#include "types/project_path.hpp"

namespace tavik::commands::ai_studio {

Result<WorkspacePaths> workspace_paths(const types::ProjectState& project) {
    const auto& recorded = project.project_info.file_path;
    if (!recorded) {
        return std::unexpected(TavikError::io("project must be saved before AI Studio graph persistence"));
    }
    auto entry = types::WorkspaceEntryPath::parse(std::string_view(*recorded));
    if (!entry) {
        return std::unexpected(TavikError::io(
            "workspace project path is not the canonical .tavik/project.tavik entry: " + *recorded));
    }
    WorkspacePaths paths;
    paths.root = entry->root_path();
    paths.sidecar = paths.root / ".tavik";
    paths.entry = paths.sidecar / "project.tavik";
    paths.media_dir = paths.sidecar / "ai-studio" / "media";
    return paths;
}

}  // namespace tavik::commands::ai_studio
