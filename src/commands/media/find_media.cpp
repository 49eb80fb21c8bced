#include "commands/media/find_media.hpp"

#include "state/app/app_state.hpp"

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

}  // namespace tavik::commands::media
