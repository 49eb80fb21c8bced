#include "media/text_file_resolve.hpp"

#include <vector>

#include "persistence/folder_dirs.hpp"
#include "state/app/app_state.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::media {

namespace fs = std::filesystem;

runtime::Task<Result<fs::path>> resolve_text_reference(state::app::AppState& state, std::string reference) {
    if (fs::path(reference).is_absolute()) co_return fs::path(reference);
    std::vector<std::string> candidates;
    {
        auto project = co_await state.project.project.read();
        for (const types::MediaItem& item : project->media_items) {
            if (item.folder_id && item.folder_id->is_nil()) continue;  // removed from the Media Bin
            auto bin = project::folder_relative_dir(project->media_folders, item.folder_id);
            if (!bin) co_return std::unexpected(std::move(bin.error()));
            const bool matches = reference == item.id.to_string() ||
                                 utils::same_path_components(reference, item.file_path) ||
                                 utils::same_path_components(reference, (*bin / item.file_name).native()) ||
                                 (item.clip_name &&
                                  utils::same_path_components(reference, (*bin / *item.clip_name).native()));
            if (matches) candidates.push_back(item.file_path);
        }
    }
    if (candidates.empty()) co_return std::unexpected(TavikError::edit_rejected("Media Bin file not found: " + reference));
    if (candidates.size() > 1) {
        co_return std::unexpected(TavikError::edit_rejected("Media Bin path is ambiguous: " + reference));
    }
    co_return fs::path(candidates.front());
}

}  // namespace tavik::commands::media
