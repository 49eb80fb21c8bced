#include "persistence/save/save_snapshot.hpp"

#include <map>
#include <utility>

#include "persistence/media/imported_media_paths.hpp"
#include "persistence/workspace/workspace_media_promotion.hpp"
#include "persistence/workspace/workspace_media_relocation.hpp"
#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::project {

void merge_media_by_id(std::vector<types::MediaItem>& items, std::vector<types::MediaItem> carried) {
    std::map<utils::Uuid, std::size_t> position;
    for (std::size_t i = 0; i < items.size(); ++i) position.emplace(items[i].id, i);
    for (types::MediaItem& item : carried) {
        if (auto known = position.find(item.id); known != position.end()) {
            items[known->second] = std::move(item);
        } else {
            position.emplace(item.id, items.size());
            items.push_back(std::move(item));
        }
    }
}

runtime::Task<Result<SaveSnapshot>> snapshot_for_save(std::optional<std::vector<types::MediaItem>> carried,
                                                      state::app::AppState& state, std::filesystem::path entry_path,
                                                      std::optional<std::string> name,
                                                      std::optional<std::filesystem::path> relocation_target,
                                                      std::chrono::sys_time<std::chrono::nanoseconds> saved_at) {
    MediaPathSet imported;
    {
        auto project = co_await state.project.project.read();
        imported = co_await imported_media_paths(project->project_info.file_path);
    }

    SaveSnapshot snapshot;
    bool promoted = false;
    {
        // The undo lock keeps groups from opening or closing, the write lock
        // keeps edits out: the group check, the promotion, the token and the
        // copy describe one instant.
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(state);
        if (locks.history().group_open()) {
            co_return std::unexpected(
                TavikError::edit_rejected("An editing group is still in progress; save will retry when it finishes"));
        }
        types::ProjectState* project = co_await locks.write_project();
        promoted = co_await promote_cached_workspace_media_refs_with_paths(state, *project, imported);
        if (promoted) project->is_dirty = true;
        auto token = ProjectSaveToken::capture_with_edits(state.project, *project);
        if (!token) co_return std::unexpected(std::move(token.error()));
        snapshot.token = std::move(*token);
        snapshot.project = *project;
    }

    types::ProjectState& copy = snapshot.project;
    if (carried) merge_media_by_id(copy.media_items, std::move(*carried));
    if (promoted) co_await state.project.dirty->mark_media_index();
    if (relocation_target) {
        auto relocated = co_await relocate_media_for_workspace_target(std::move(*relocation_target), copy);
        if (!relocated) co_return std::unexpected(std::move(relocated.error()));
    }
    copy.project_info.file_path = entry_path.string();
    copy.project_info.modified_at = saved_at;
    if (name) copy.project_info.name = std::move(*name);
    co_return snapshot;
}

}  // namespace tavik::commands::project
