#include "preview/monitors/source/media.hpp"

#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::metal_preview::source {

bool is_html_graphic(const types::MediaItem& item) { return item.media_info.codec_video == kHtmlGraphicCodec; }

std::shared_ptr<state::app::AppState> foreground_state(platform::AppHandle& app) {
    const auto session = state::try_foreground_session(app.managed());
    return session ? session->shared_state() : nullptr;
}

runtime::Task<Result<types::MediaItem>> source_media_in(std::shared_ptr<state::app::AppState> state,
                                                        std::string media_path) {
    if (state) {
        auto project = co_await state->project.project.read();
        for (const types::MediaItem& item : project->media_items) {
            if (utils::same_path_components(item.file_path, media_path)) co_return item;
        }
    }
    co_return std::unexpected(
        TavikError(error_kind::PlaybackError{"source media is not in the project: " + media_path}));
}

runtime::Task<Result<types::MediaItem>> source_media(platform::AppHandle& app, std::string media_path) {
    auto state = foreground_state(app);
    auto found = source_media_in(std::move(state), std::move(media_path));
    co_return co_await std::move(found);
}

}  // namespace tavik::commands::metal_preview::source
