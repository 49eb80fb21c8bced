#include "preview/monitors/source/source_media.hpp"

#include "media/find_media.hpp"
#include "proxy/proxy_substitution.hpp"
#include "state/app/app_state.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::preview {

runtime::Task<Result<types::MediaItem>> source_media_for(state::app::AppState& state, std::string media_id) {
    if (!utils::Uuid::parse(media_id)) {
        co_return std::unexpected(
            TavikError::edit_rejected("invalid media_id: " + json::detail::uuid_parse_error(media_id)));
    }
    bool proxy_mode = false;
    {
        auto held = co_await state.playback.proxy_mode.lock();
        proxy_mode = *held;
    }
    auto found = co_await media::find_media_by_id_text(state, std::move(media_id));
    if (!found) co_return std::unexpected(std::move(found.error()));
    types::MediaItem item = std::move(*found);
    substitute_proxy_media(item, proxy_mode);
    co_return item;
}

}  // namespace tavik::commands::preview
