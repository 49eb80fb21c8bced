#pragma once
// Scrub renders on the graph that playback holds. A superseded scrub render
// there must not cancel a frame playback is waiting for, so it gets a render
// cancel flag of its own, raised by a watcher only while the monitor is not
// playing.
//
//   auto [render_cancel, stop] = cancel_unless_playback(app, ticket.cancel);
//   … render with render_cancel …
//   stop->store(true);                                // ends the watcher
//
// MLT 7.12 cannot stop a frame mid-render: the session sees the raised flag
// at its next frame boundary.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "preview/scheduler_mode.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::mlt_path {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

struct SharedPlaybackFlags {
    SharedFlag render_cancel;  // what the render session watches
    SharedFlag stop;           // raised by the render stage when it ends
};

// How often the watcher looks at the flags.
inline constexpr std::chrono::milliseconds kSharedPlaybackPoll{4};

// Both flags new and clear; starts the watcher as a detached task on the
// asynchronous run time, reading the Program scheduler's mode.
SharedPlaybackFlags cancel_unless_playback(platform::AppHandle& app, SharedFlag request_cancel);
// The same against any mode source (tests).
SharedPlaybackFlags cancel_unless_playback_with(std::function<tavik::preview::PreviewMode()> current_mode,
                                                SharedFlag request_cancel);

}  // namespace tavik::commands::metal_preview::program::mlt_path
