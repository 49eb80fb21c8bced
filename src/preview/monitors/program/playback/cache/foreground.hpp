#pragma once
// The application state playback works against: the foreground project
// window's, or the main window's when none is in front.

#include <memory>

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::metal_preview::program::playback::cache {

// Null only while the window registry is not managed (tests, early start-up).
std::shared_ptr<state::app::AppState> foreground_app_state(platform::AppHandle& app);

}  // namespace tavik::commands::metal_preview::program::playback::cache
