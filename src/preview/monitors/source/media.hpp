#pragma once
// Which media item the Source monitor shows: the first item of the
// foreground project with the page's path, and whether it is an HTML
// graphic (drawn by the HTML engine) or ordinary media (drawn by the Source
// render session).

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::metal_preview::source {

inline constexpr std::string_view kHtmlGraphicCodec = "html-composition";

// The item's video codec is exactly "html-composition".
bool is_html_graphic(const types::MediaItem& item);

// The application state of the window in front (the main state when no
// editor window is); null before the sessions are registered.
std::shared_ptr<state::app::AppState> foreground_state(platform::AppHandle& app);

// A copy of the first media item of `state`'s project whose `file_path` has
// the same components as `media_path`, found under the project read lock
// (held for the search only). PlaybackError "source media is not in the
// project: {path}" otherwise, also without a state.
runtime::Task<Result<types::MediaItem>> source_media_in(std::shared_ptr<state::app::AppState> state,
                                                        std::string media_path);

// source_media_in on the foreground project.
runtime::Task<Result<types::MediaItem>> source_media(platform::AppHandle& app, std::string media_path);

}  // namespace tavik::commands::metal_preview::source
