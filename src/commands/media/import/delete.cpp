#include "commands/media/import/delete.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include "commands/media/import/remove.hpp"
#include "persistence/save/save_timeline_authority.hpp"
#include "persistence/trash/trash_platform.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/sequence_edit.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/undo_action.hpp"
#include "utils/log.hpp"
#include "utils/log_span.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::media::import {

namespace fs = std::filesystem;
namespace ua = state::undo_action;
namespace history = sequence::history_actions;

namespace {

constexpr std::string_view kDeleteLog = "tavik_app_lib::commands::media::import::delete";
constexpr std::string_view kLabel = "Remove from Media Bin";
constexpr std::string_view kDeleteChangeKind = "media-bin-delete";

bool same_identity(const fs::path& a, const fs::path& b) {
    return utils::same_path_components(a.native(), b.native());
}

TavikError not_in_bin(const utils::Uuid& id) { return error_kind::MediaNotFound{id.to_string(), ""}; }

// Parses in order and refuses repeats; the first bad text decides.
Result<std::vector<utils::Uuid>> parse_media_ids(const std::vector<std::string>& texts) {
    std::vector<utils::Uuid> ids;
    ids.reserve(texts.size());
    for (const std::string& text : texts) {
        auto id = utils::Uuid::parse(text);
        if (!id) return std::unexpected(TavikError::edit_rejected("invalid media_id: invalid UUID '" + text + "'"));
        ids.push_back(*id);
    }
    return ids;
}

// The document's item with this id that is still in the Media Bin.
types::MediaItem* bin_item(types::ProjectState& project, const utils::Uuid& id) {
    for (types::MediaItem& item : project.media_items) {
        if (item.id == id && !is_removed_from_bin(item)) return &item;
    }
    return nullptr;
}
types::MediaItem* any_item(types::ProjectState& project, const utils::Uuid& id) {
    auto it = std::ranges::find(project.media_items, id, &types::MediaItem::id);
    return it == project.media_items.end() ? nullptr : &*it;
}

}  // namespace

bool is_removed_from_bin(const types::MediaItem& item) { return item.folder_id && item.folder_id->is_nil(); }

fs::path delete_entry_identity(const fs::path& path) {
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..") return path;
    const fs::path parent = path.parent_path();
    if (parent.empty()) return path;
    std::error_code ec;
    fs::path canonical = fs::canonical(parent, ec);
    if (ec) return path;
    return canonical / path.filename();
}

runtime::Task<types::ProjectState> restore_media_bin_items(state::app::AppState& state,
                                                           const std::vector<types::MediaItem>& prior,
                                                           const std::set<utils::Uuid>& trashed, bool was_dirty) {
    types::ProjectState copy;
    {
        auto project = co_await state.project.project.write();
        for (const types::MediaItem& before : prior) {
            types::MediaItem* item = any_item(*project, before.id);
            if (item == nullptr) continue;
            item->folder_id = before.folder_id;
            item->is_offline = before.is_offline || trashed.contains(before.id);
        }
        project->is_dirty = was_dirty || !trashed.empty();
        copy = *project;
    }
    co_await state.project.dirty->mark_media_index();
    co_return copy;
}

runtime::Task<std::pair<std::vector<types::MediaItem>, types::ProjectState>> mark_partially_trashed_items(
    state::app::AppState& state, const std::vector<types::MediaItem>& prior, const std::set<utils::Uuid>& trashed) {
    std::vector<types::MediaItem> items;
    types::ProjectState copy;
    {
        auto project = co_await state.project.project.write();
        for (const types::MediaItem& before : prior) {
            types::MediaItem* item = any_item(*project, before.id);
            if (item == nullptr) continue;
            item->is_offline = before.is_offline || trashed.contains(before.id);
            items.push_back(*item);
        }
        project->is_dirty = true;
        copy = *project;
    }
    co_await state.project.dirty->mark_media_index();
    co_return std::pair{std::move(items), std::move(copy)};
}

runtime::Task<Result<void>> persist_media_bin_membership_now(
    std::optional<state::LocalProjectCatalog> catalog, const types::ProjectState& project,
    std::optional<types::project_model::ProjectId> project_id) {
    if (!catalog || !project_id) co_return Result<void>{};
    std::string kind(kDeleteChangeKind);
    co_return co_await project::persist_reloaded_timeline_authority(*catalog, project, std::move(kind), *project_id);
}

runtime::Task<Result<MediaItemsDeleteResult>> delete_media_items_inner_with_catalog(
    state::app::AppState& state, std::vector<std::string> media_ids, bool trash,
    std::optional<state::LocalProjectCatalog> catalog, TrashMover mover) {
    auto parsed = parse_media_ids(media_ids);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    const std::vector<utils::Uuid>& ids = *parsed;
    if (std::set<utils::Uuid>(ids.begin(), ids.end()).size() != ids.size()) {
        co_return std::unexpected(TavikError::edit_rejected("duplicate media ids in delete request"));
    }
    if (ids.empty()) co_return MediaItemsDeleteResult{};

    auto lifecycle = co_await state.project.lifecycle->lock();
    std::optional<types::project_model::ProjectId> project_id;
    {
        auto id = co_await state.project.project_id.read();
        project_id = *id;
    }
    commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(state);
    state::UndoStack* stack = &locks.history();

    std::vector<types::MediaItem> prior;
    std::map<utils::Uuid, fs::path> identities;
    std::vector<types::MediaItem> result;
    state::UndoActions redo;
    state::UndoActions undo;
    bool was_dirty = false;
    types::ProjectState copy;
    {
        types::ProjectState* project = co_await locks.write_project();
        was_dirty = project->is_dirty;
        for (const utils::Uuid& id : ids) {
            const types::MediaItem* item = bin_item(*project, id);
            if (item == nullptr) co_return std::unexpected(not_in_bin(id));
            prior.push_back(*item);
        }
        for (const types::MediaItem& item : prior) identities[item.id] = delete_entry_identity(item.file_path);

        if (trash) {
            // Trashing a file another bin item still shows would take it from
            // under that item; items of this request and items already out of
            // the bin do not count.
            const std::set<utils::Uuid> requested(ids.begin(), ids.end());
            for (const types::MediaItem& before : prior) {
                for (const types::MediaItem& other : project->media_items) {
                    if (requested.contains(other.id) || is_removed_from_bin(other)) continue;
                    if (same_identity(delete_entry_identity(other.file_path), identities[before.id])) {
                        co_return std::unexpected(
                            TavikError::edit_rejected("another Media Bin item shares source file " + before.file_path));
                    }
                }
            }
        }

        for (const types::MediaItem& before : prior) {
            types::MediaItem* item = bin_item(*project, before.id);
            item->folder_id = utils::Uuid{};
            item->is_offline = trash || before.is_offline;
            result.push_back(*item);
            redo.push_back(ua::SetMediaPlacement{utils::Uuid{}, item->is_offline, before.id});
            undo.push_back(ua::SetMediaPlacement{before.folder_id, item->is_offline, before.id});
        }
        project->is_dirty = true;
        copy = *project;
        locks.release_project();
    }
    co_await state.project.dirty->mark_media_index();

    // Committed before any file moves.
    if (auto committed = co_await persist_media_bin_membership_now(catalog, copy, project_id); !committed) {
        const std::set<utils::Uuid> none;
        (void)co_await restore_media_bin_items(state, prior, none, was_dirty);
        co_return std::unexpected(std::move(committed.error()));
    }
    if (!trash) {
        history::push(*stack, std::string(kLabel), std::move(redo), std::move(undo));
        co_return MediaItemsDeleteResult{std::move(result), std::nullopt};
    }

    std::vector<fs::path> trashed_identities;
    std::set<utils::Uuid> trashed_ids;
    for (const types::MediaItem& before : prior) {
        const fs::path& identity = identities[before.id];
        if (std::ranges::any_of(trashed_identities, [&](const fs::path& done) { return same_identity(done, identity); })) {
            continue;  // an earlier item of this request had the same source
        }
        auto move = [&mover, path = fs::path(before.file_path)]() { return mover(path); };
        auto moving = runtime::spawn_blocking(std::move(move));
        Result<void> moved = co_await std::move(moving);
        if (moved) {
            trashed_identities.push_back(identity);
            for (const types::MediaItem& other : prior) {
                if (same_identity(identities[other.id], identity)) trashed_ids.insert(other.id);
            }
            continue;
        }

        if (trashed_ids.empty()) {
            const std::set<utils::Uuid> none;
            auto restored = co_await restore_media_bin_items(state, prior, none, was_dirty);
            auto committed = co_await persist_media_bin_membership_now(catalog, restored, project_id);
            if (committed) co_return std::unexpected(std::move(moved.error()));
            co_return std::unexpected(TavikError::io(
                "moving source to Trash failed and restoring Media Bin state could not be persisted: " +
                moved.error().to_string() + "; " + committed.error().to_string()));
        }

        auto [items, marked] = co_await mark_partially_trashed_items(state, prior, trashed_ids);
        auto committed = co_await persist_media_bin_membership_now(catalog, marked, project_id);
        const std::string prefix =
            "some original files moved to Trash before a later move failed; Media Bin items were removed, but ";
        std::string warning = committed ? prefix + "some originals remain: " + moved.error().to_string()
                                        : prefix + "the recovery state could not be persisted: " +
                                              moved.error().to_string() + "; " + committed.error().to_string();
        state::UndoActions partial_redo;
        state::UndoActions partial_undo;
        for (const types::MediaItem& item : items) {
            partial_redo.push_back(ua::SetMediaPlacement{utils::Uuid{}, item.is_offline, item.id});
        }
        for (const types::MediaItem& item : prior) {
            partial_undo.push_back(
                ua::SetMediaPlacement{item.folder_id, item.is_offline || trashed_ids.contains(item.id), item.id});
        }
        history::push(*stack, std::string(kLabel), std::move(partial_redo), std::move(partial_undo));
        log::warn(kDeleteLog, "Media Bin deletion moved only some originals to the Trash", {{"error", warning}});
        co_return MediaItemsDeleteResult{std::move(items), std::move(warning)};
    }

    history::push(*stack, std::string(kLabel), std::move(redo), std::move(undo));
    co_return MediaItemsDeleteResult{std::move(result), std::nullopt};
}

runtime::Task<Result<MediaItemDeleteInspection>> inspect_media_item_delete(
    std::shared_ptr<state::ProjectSession> session, std::vector<std::string> media_ids) {
    auto ids = parse_media_ids(media_ids);
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    auto project = co_await session->state().project.project.read();
    MediaItemDeleteInspection inspection;
    for (const utils::Uuid& id : *ids) {
        const bool in_bin = std::ranges::any_of(project->media_items, [&](const types::MediaItem& item) {
            return item.id == id && !is_removed_from_bin(item);
        });
        if (!in_bin) co_return std::unexpected(not_in_bin(id));
        ++inspection.file_count;
        if (is_media_in_use(id, project->sequences)) ++inspection.in_use_count;
    }
    co_return inspection;
}

runtime::Task<Result<MediaItemsDeleteResult>> delete_media_items(platform::AppHandle* app,
                                                                 std::shared_ptr<state::ProjectSession> session,
                                                                 std::vector<std::string> media_ids,
                                                                 bool trash_original_files) {
    const log::Span span(log::Level::info, std::string(kDeleteLog), "delete_media_items",
                         {{"count", std::to_string(media_ids.size())}, {"trash", trash_original_files ? "true" : "false"}});
    std::optional<state::LocalProjectCatalog> catalog = state::LocalProjectCatalog::for_app(*app);
    TrashMover mover = &project::trash_platform::move_to_os_trash;
    co_return co_await delete_media_items_inner_with_catalog(session->state(), std::move(media_ids),
                                                             trash_original_files, std::move(catalog),
                                                             std::move(mover));
}

runtime::Task<Result<types::MediaItem>> delete_media_item(platform::AppHandle* app,
                                                          std::shared_ptr<state::ProjectSession> session,
                                                          std::string media_id, bool trash_original_file) {
    std::vector<std::string> ids{std::move(media_id)};
    auto deleted = co_await delete_media_items(app, std::move(session), std::move(ids), trash_original_file);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    if (deleted->items.empty()) co_return std::unexpected(TavikError::edit_rejected("delete media item returned no item"));
    co_return std::move(deleted->items.front());
}

Result<void> register_delete_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::session;
    using Strings = std::vector<std::string>;
    if (auto r = ipc::bind_command(dispatcher, "inspect_media_item_delete", &inspect_media_item_delete,
                                   session("state"), json<Strings>("mediaIds"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "delete_media_items", &delete_media_items, ipc::arg::app("app"),
                                   session("state"), json<Strings>("mediaIds"), json<bool>("trashOriginalFiles"));
        !r) {
        return r;
    }
    return ipc::bind_command(dispatcher, "delete_media_item", &delete_media_item, ipc::arg::app("app"),
                             session("state"), json<std::string>("mediaId"), json<bool>("trashOriginalFile"));
}

}  // namespace tavik::commands::media::import

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::media::import::MediaItemsDeleteResult);
TAVIK_JSON_INSTANTIATE(tavik::commands::media::import::MediaItemDeleteInspection);
