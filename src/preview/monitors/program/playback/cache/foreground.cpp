#include "preview/monitors/program/playback/cache/foreground.hpp"

#include "platform/app_handle.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

std::shared_ptr<state::app::AppState> foreground_app_state(platform::AppHandle& app) {
    auto session = state::try_foreground_session(app.managed());
    return session ? session->shared_state() : nullptr;
}

}  // namespace tavik::commands::metal_preview::program::playback::cache
