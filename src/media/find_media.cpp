#include "media/find_media.hpp"

#include "state/app/app_state.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::media {

runtime::Task<std::optional<types::MediaItem>> find_media(state::app::AppState& state, utils::Uuid media_id) {
    {
        auto project = co_await state.project.project.read();
        for (const types::MediaItem& item : project->media_items) {
            if (item.id == media_id) co_return item;
        }
    }
    auto cached = co_await state.project.media_by_id.read();
    if (auto it = cached->find(media_id); it != cached->end()) co_return it->second;
    co_return std::nullopt;
}

runtime::Task<Result<types::MediaItem>> find_media_by_id_text(state::app::AppState& state, std::string media_id) {
    const auto id = utils::Uuid::parse(media_id);
    if (!id) {
        co_return std::unexpected(
            TavikError::edit_rejected("invalid media_id: " + json::detail::uuid_parse_error(media_id)));
    }
    auto found = co_await find_media(state, *id);
    if (!found) co_return std::unexpected(TavikError(error_kind::MediaNotFound{std::move(media_id), {}}));
    co_return std::move(*found);
}

}  // namespace tavik::commands::media
