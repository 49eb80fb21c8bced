#include "media/bin_state.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include "persistence/folder_dirs.hpp"
#include "persistence/save/save_timeline_authority.hpp"
#include "state/app/app_state.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::media {

namespace {

namespace fs = std::filesystem;

// Bin path + name, compared component by component with the reference.
bool names_entry(const fs::path& bin_path, const std::string& name, const std::string& reference) {
    const fs::path joined = bin_path.empty() ? fs::path(name) : bin_path / name;
    return utils::compare_path_components(joined.string(), reference) == 0;
}

}  // namespace

runtime::Task<Result<void>> bin_state::persist(state::app::AppState& state, const types::ProjectState& project,
                                               std::string kind) {
    std::optional<types::project_model::ProjectId> project_id;
    {
        auto id = co_await state.project.project_id.read();
        project_id = *id;
    }
    if (!project_id) co_return Result<void>{};
    const std::optional<state::LocalProjectCatalog> catalog = state.project.local_catalog.get();
    if (!catalog || !catalog->available()) {
        co_return std::unexpected(TavikError::internal("Media Bin catalog is unavailable"));
    }
    co_return co_await project::persist_reloaded_timeline_authority(*catalog, project, std::move(kind), *project_id);
}

runtime::Task<Result<std::string>> bin_state::resolve_file(state::app::AppState& state, std::string reference) {
    if (fs::path(reference).is_absolute()) co_return reference;
    co_return co_await resolve_bin_file(state, std::move(reference));
}

runtime::Task<Result<std::string>> bin_state::resolve_bin_file(state::app::AppState& state, std::string reference) {
    std::vector<std::string> candidates;
    {
        auto project = co_await state.project.project.read();
        for (const types::MediaItem& item : project->media_items) {
            if (item.folder_id && item.folder_id->is_nil()) continue;
            auto bin_path = project::folder_relative_dir(project->media_folders, item.folder_id);
            if (!bin_path) co_return std::unexpected(std::move(bin_path.error()));
            const bool matches = reference == item.id.to_string() ||
                                 utils::compare_path_components(item.file_path, reference) == 0 ||
                                 names_entry(*bin_path, item.file_name, reference) ||
                                 (item.clip_name && !item.clip_name->empty() && names_entry(*bin_path, *item.clip_name, reference));
            if (matches) candidates.push_back(item.file_path);
        }
    }
    if (candidates.empty()) {
        co_return std::unexpected(TavikError::edit_rejected("Media Bin file not found: " + reference));
    }
    if (candidates.size() > 1) {
        co_return std::unexpected(TavikError::edit_rejected("Media Bin path is ambiguous: " + reference));
    }
    co_return std::move(candidates.front());
}

}  // namespace tavik::commands::media
