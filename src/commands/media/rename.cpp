#include "commands/media/rename.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>

#include "media/bin_state.hpp"
#include "persistence/active_root.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "sequence/sequence_edit.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/undo_action.hpp"
#include "utils/text.hpp"

namespace tavik::commands::media::rename {

namespace fs = std::filesystem;
namespace ua = state::undo_action;

namespace {

constexpr std::string_view kUndoLabel = "Rename Media";

bool same_path(const std::string& a, const fs::path& b) { return fs::path(a) == b; }

std::optional<std::string> clip_name_of(std::string_view name) {
    const std::string_view trimmed = utils::trim_unicode_space(name);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Every loaded copy of the file (or of the media id) takes the name too.
runtime::Task<void> rename_loaded_copies(state::app::AppState& state, const fs::path& file,
                                         std::optional<utils::Uuid> media_id,
                                         const std::optional<std::string>& clip_name) {
    auto loaded = co_await state.project.media_by_id.write();
    for (auto& [id, item] : *loaded) {
        if (same_path(item.file_path, file) || (media_id && id == *media_id)) item.clip_name = clip_name;
    }
}

runtime::Task<Result<void>> rename_catalogued(state::app::AppState& state, const fs::path& file,
                                              const std::string& name) {
    const std::optional<std::string> clip_name = clip_name_of(name);
    {
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(state);
        utils::Uuid media_id;
        std::optional<std::string> old_name;
        {
            types::ProjectState* live = co_await locks.write_project();
            types::ProjectState changed = *live;
            auto& items = changed.media_items;
            const auto it = std::find_if(items.begin(), items.end(),
                                         [&](const types::MediaItem& item) { return same_path(item.file_path, file); });
            if (it == items.end()) co_return std::unexpected(TavikError::edit_rejected("File is not in the Media Bin"));
            media_id = it->id;
            old_name = it->clip_name;
            it->clip_name = clip_name;
            changed.is_dirty = true;
            // The live document changes only once the catalogue has the
            // new revision.
            auto persisting = bin_state::persist(state, changed, std::string(bin_state::KIND_RENAME_ITEM));
            auto persisted = co_await std::move(persisting);
            if (!persisted) co_return std::unexpected(std::move(persisted.error()));
            *live = std::move(changed);
            locks.release_project();
        }
        state::UndoActions redo{ua::RenameMedia{media_id, clip_name}};
        state::UndoActions undo{ua::RenameMedia{media_id, old_name}};
        locks.record_undo(std::string(kUndoLabel), std::move(redo), std::move(undo));
    }
    auto copies = rename_loaded_copies(state, file, std::nullopt, clip_name);
    co_await std::move(copies);
    co_await state.project.dirty->mark_media_index();
    co_return Result<void>{};
}

// By value: the task starts only when awaited, after the caller's
// temporaries are gone.
runtime::Task<Result<void>> rename_in_index(state::app::AppState& state, fs::path root, fs::path file,
                                            std::string name) {
    auto work = [root, file, name]() -> Result<project::media_bin_index::BinIndexEntry> {
        try {
            return project::media_bin_index::rename(root, file, name);
        } catch (const std::exception& e) {
            return std::unexpected(TavikError::internal(std::string("rename task panicked: ") + e.what()));
        }
    };
    auto stored = co_await runtime::spawn_blocking(std::move(work));
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    {
        auto project = co_await state.project.project.write();
        auto& items = project->media_items;
        const auto it = std::find_if(items.begin(), items.end(), [&](const types::MediaItem& item) {
            return same_path(item.file_path, file) || item.id == stored->media_id;
        });
        if (it != items.end()) it->clip_name = stored->clip_name;
        project->is_dirty = true;
    }
    auto copies = rename_loaded_copies(state, file, stored->media_id, stored->clip_name);
    co_await std::move(copies);
    co_await state.project.dirty->mark_meta();
    co_return Result<void>{};
}

}  // namespace

runtime::Task<Result<void>> rename_media_item(std::shared_ptr<state::ProjectSession> session, std::string path,
                                              std::string name) {
    state::app::AppState& state = session->state();
    auto locking = state.project.lifecycle->lock();
    const state::LifecycleGuard lifecycle = co_await std::move(locking);

    const auto root = co_await project::media_actions::active_project_root(state);
    if (!root) co_return std::unexpected(TavikError::edit_rejected("No active project"));
    auto resolving = bin_state::resolve_file(state, std::move(path));
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    const fs::path file(*resolved);

    bool catalogued = false;
    {
        auto id = co_await state.project.project_id.read();
        catalogued = id->has_value();
    }
    if (catalogued) {
        auto renaming = rename_catalogued(state, file, name);
        co_return co_await std::move(renaming);
    }
    auto renaming = rename_in_index(state, fs::path(*root), file, name);
    co_return co_await std::move(renaming);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "rename_media_item", &rename_media_item, ipc::arg::session("state"),
                             ipc::arg::json<std::string>("path"), ipc::arg::json<std::string>("name"));
}

}  // namespace tavik::commands::media::rename
