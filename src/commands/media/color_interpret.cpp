#include "commands/media/color_interpret.hpp"

#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::media::color_interpret {

namespace {

runtime::Task<ipc::Answer> set_media_color_interpretation_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto media_id = ipc::json_arg<std::string>(call, "mediaId");
    if (!media_id) co_return ipc::message_failure(media_id.error().message);
    auto interpretation = ipc::optional_json_arg<types::ColorSpace>(call, "interpretation");
    if (!interpretation) co_return ipc::message_failure(interpretation.error().message);
    auto item = co_await set_media_color_interpretation((*session)->shared_state(), std::move(*media_id),
                                                        std::move(*interpretation));
    co_return ipc::to_answer(item);
}

}  // namespace

Result<types::MediaItem> apply_color_interpretation(std::vector<types::MediaItem>& media_items,
                                                    const std::string& media_id,
                                                    std::optional<types::ColorSpace> interpretation) {
    // Compared as text, so only the hyphenated lower-case form names an item.
    for (types::MediaItem& item : media_items) {
        if (item.id.to_string() != media_id) continue;
        item.color.interpretation = std::move(interpretation);
        return item;
    }
    return std::unexpected(TavikError(error_kind::MediaNotFound{media_id, {}}));
}

runtime::Task<Result<types::MediaItem>> set_media_color_interpretation(
    std::shared_ptr<state::app::AppState> state, std::string media_id,
    std::optional<types::ColorSpace> interpretation) {
    Result<types::MediaItem> updated = std::unexpected(TavikError::internal("unset"));
    {
        auto project = co_await state->project.project.write();
        updated = apply_color_interpretation(project->media_items, media_id, std::move(interpretation));
        if (!updated) co_return updated;
        project->is_dirty = true;
    }
    co_await state->project.dirty->mark_media_index();
    co_return updated;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "set_media_color_interpretation",
                                       &set_media_color_interpretation_call);
}

}  // namespace tavik::commands::media::color_interpret
