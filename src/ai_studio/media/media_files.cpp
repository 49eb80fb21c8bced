#include "ai_studio/media/media_files.hpp"

#include <algorithm>

#include "utils/text.hpp"

namespace tavik::commands::ai_studio_media {

namespace fs = std::filesystem;

std::optional<std::string> sanitize_file_name(std::string_view name) {
    std::string cleaned(utils::trim_unicode_space(name));
    std::ranges::replace(cleaned, '/', '_');
    std::ranges::replace(cleaned, '\\', '_');
    cleaned.erase(0, cleaned.find_first_not_of('.'));
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

runtime::Task<Result<project::WorkspaceLifecycleLock>> lock_media_workspace(fs::path media_dir) {
    fs::path root = media_dir;
    for (int level = 0; level < 3; ++level) {
        fs::path parent = root.parent_path();
        if (parent.empty() || parent == root) {
            co_return std::unexpected(
                TavikError::io("AI Studio media path has no workspace root: " + media_dir.string()));
        }
        root = std::move(parent);
    }
    co_return co_await project::acquire_workspace_lifecycle_lock_waiting(std::move(root));
}

}  // namespace tavik::commands::ai_studio_media
