#include "ai_studio/media/media_files.hpp"

#include <algorithm>
#include <chrono>

#include "utils/text.hpp"

namespace tavik::commands::ai_studio_media {

namespace fs = std::filesystem;

std::optional<std::string> sanitize_file_name(std::string_view name) {
    std::string cleaned(utils::trim_unicode_space(name));
    std::ranges::replace(cleaned, '/', '_');
    std::ranges::replace(cleaned, '\\', '_');
    cleaned.erase(0, cleaned.find_first_not_of('.'));
    if (cleaned.empty() || cleaned == "." || cleaned == "..") return std::nullopt;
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
    // The holder is another task of this process (a save, an import) or
    // another process; either finishes its step and lets go.
    for (;;) {
        auto lock = project::try_workspace_lifecycle_lock(root);
        if (lock && *lock) co_return std::move(**lock);
        if (!lock && !lock.error().as<error_kind::EditRejected>()) co_return std::unexpected(std::move(lock.error()));
        co_await runtime::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace tavik::commands::ai_studio_media
