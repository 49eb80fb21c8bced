#include "commands/ai_studio/media_dir.hpp"

#include <string_view>

#include "types/project.hpp"
#include "types/project_path.hpp"

namespace tavik::commands::ai_studio {

Result<std::filesystem::path> ai_studio_media_dir(const types::ProjectState& project) {
    const auto& recorded = project.project_info.file_path;
    if (!recorded) {
        return std::unexpected(TavikError::edit_rejected("project must be saved before AI Studio graph persistence"));
    }
    auto entry = types::WorkspaceEntryPath::parse(std::string_view(*recorded));
    if (!entry) {
        return std::unexpected(TavikError::edit_rejected(
            "workspace project path is not the canonical .tavik/project.tavik entry: " + *recorded));
    }
    return std::filesystem::path(entry->root_path()) / ".tavik" / "ai-studio" / "media";
}

}  // namespace tavik::commands::ai_studio
