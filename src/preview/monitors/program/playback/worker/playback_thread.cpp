#include "preview/monitors/program/playback/worker/playback_thread.hpp"

#include "preview/monitors/program/playback/worker/tick_loop.hpp"
#include "preview/monitors/program/playback/worker/timer.hpp"
#include "utils/named_thread.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

std::expected<void, std::string> spawn_timeline_playback_thread(std::shared_ptr<PlaybackLoopContext> context,
                                                                std::shared_ptr<void> keep_alive) {
    auto thread = mlt_engine::session::spawn_named_thread(
        kPlaybackThreadName, [context = std::move(context), keep_alive = std::move(keep_alive)] {
            if (!raise_playback_thread_priority()) {
                log::debug("tavik_app_lib::commands::metal_preview::program::playback::worker",
                           "playback thread runs at normal priority");
            }
            run_timeline_playback_thread(*context);
        });
    if (!thread) return std::unexpected(thread.error());
    thread->detach();
    return {};
}

}  // namespace tavik::commands::metal_preview::program::playback::worker
