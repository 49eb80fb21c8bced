#include "commands/media/import/remove.hpp"

#include <algorithm>

#include "persistence/media/asset_loss_guard.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/sequence_edit.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/undo_action.hpp"
#include "types/timeline_scans.hpp"
#include "utils/log_span.hpp"

namespace tavik::commands::media::import {

namespace ua = state::undo_action;

namespace {
constexpr std::string_view kRemoveLog = "tavik_app_lib::commands::media::import::remove";
}  // namespace

bool is_media_in_use(const utils::Uuid& media_id, std::span<const types::Sequence> sequences) {
    return types::count_media_uses(sequences, media_id) > 0;
}

runtime::Task<Result<void>> remove_media_item_inner(state::app::AppState& state, std::string media_id, bool force) {
    const std::optional<utils::Uuid> id = utils::Uuid::parse(media_id);
    if (!id) co_return std::unexpected(TavikError::edit_rejected("invalid media_id: invalid UUID '" + media_id + "'"));
    {
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::with_project(state);
        types::ProjectState* project = &locks.project();
        auto& items = project->media_items;
        const auto found = std::ranges::find(items, *id, &types::MediaItem::id);
        if (found == items.end()) co_return Result<void>{};
        if (!force && is_media_in_use(*id, project->sequences)) {
            co_return std::unexpected(
                TavikError::edit_rejected("media item " + media_id + " is in use by one or more clips"));
        }
        const auto index = static_cast<std::uint64_t>(found - items.begin());
        types::MediaItem removed = std::move(*found);
        items.erase(found);
        project::asset_loss_guard::authorize_asset_removal(*id);
        project->is_dirty = true;
        sequence::history_actions::push(locks.history(), "Remove from Project", {ua::RemoveMediaItem{*id}},
                                        {ua::InsertMediaItem{index, std::move(removed)}});
    }
    {
        auto loaded = co_await state.project.media_by_id.write();
        loaded->erase(*id);
    }
    co_await state.project.dirty->mark_media_index();
    co_return Result<void>{};
}

runtime::Task<Result<void>> remove_media_item(std::shared_ptr<state::ProjectSession> session, std::string media_id,
                                              bool force) {
    const log::Span span(log::Level::info, std::string(kRemoveLog), "remove_media_item", {{"mediaId", media_id}});
    co_return co_await remove_media_item_inner(session->state(), std::move(media_id), force);
}

Result<void> register_remove_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "remove_media_item", &remove_media_item, ipc::arg::session("state"),
                             ipc::arg::json<std::string>("mediaId"), ipc::arg::json<bool>("force"));
}

}  // namespace tavik::commands::media::import
