#pragma once
// The playback loop's host in the application: the start slot and its
// prepared caches, the foreground window's revision, the program graph
// session's audio, the page's events, and the run's foreground hold.

#include <memory>

#include "preview/monitors/program/playback/worker/host.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::metal_preview::program::playback::worker {

// `app` and `preview` live as long as the application.
std::unique_ptr<PlaybackHost> make_app_playback_host(platform::AppHandle& app, preview::MetalPreviewState& preview);

// Starts the playback thread on the application's state once; later calls
// do nothing. The error is the system's text.
std::expected<void, std::string> ensure_timeline_playback_thread(platform::AppHandle& app,
                                                                 std::shared_ptr<preview::MetalPreviewState> preview);

}  // namespace tavik::commands::metal_preview::program::playback::worker
