#pragma once
// Starts the one program playback thread, "tavik-program-playback", at its
// raised priority. The context and what it refers to are kept alive by the
// thread for the life of the application.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "preview/monitors/program/playback/worker/host.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

inline constexpr std::string_view kPlaybackThreadName = "tavik-program-playback";

// `keep_alive` owns the objects `context` refers to. The thread is
// detached; the error is the system's text.
std::expected<void, std::string> spawn_timeline_playback_thread(std::shared_ptr<PlaybackLoopContext> context,
                                                                std::shared_ptr<void> keep_alive);

}  // namespace tavik::commands::metal_preview::program::playback::worker
