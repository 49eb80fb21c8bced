#include "preview/monitors/program/playback/cache/prefetch/lookahead_worker.hpp"

#include "preview/monitors/program/playback/cache/prefetch/render_ahead.hpp"
#include "preview/monitors/program/playback/worker/timer.hpp"
#include "utils/named_thread.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

void run_lookahead_worker(LatestReceiver<LookaheadRequest>& requests, RenderAheadPlanner& planner) {
    while (std::optional<LookaheadRequest> request = requests.receive()) planner.handle(std::move(*request));
}

std::expected<LookaheadWorker, TavikError> LookaheadWorker::start_with(std::unique_ptr<RenderAheadPlanner> planner,
                                                                       const Spawn& spawn) {
    auto [sender, receiver] = latest_channel<LookaheadRequest>();
    // Shared, so a thread that never started still drops the planner here.
    auto owned = std::make_shared<std::unique_ptr<RenderAheadPlanner>>(std::move(planner));
    auto started = spawn(kLookaheadThreadName, [receiver = std::move(receiver), owned]() mutable {
        if (!worker::raise_playback_thread_priority()) {
            log::debug("tavik_app_lib::commands::metal_preview::program::playback::cache::prefetch",
                       "playback lookahead thread runs at normal priority");
        }
        run_lookahead_worker(receiver, **owned);
        owned->reset();
    });
    if (!started) {
        return std::unexpected(
            TavikError{error_kind::PlaybackError{"MLT playback lookahead worker failed: " + started.error()}});
    }
    return LookaheadWorker(std::move(sender));
}

std::expected<LookaheadWorker, TavikError> LookaheadWorker::start(std::unique_ptr<RenderAheadPlanner> planner) {
    return start_with(std::move(planner), [](std::string_view name, std::function<void()> body)
                                              -> std::expected<void, std::string> {
        auto thread = mlt_engine::session::spawn_named_thread(name, std::move(body));
        if (!thread) return std::unexpected(thread.error());
        thread->detach();
        return {};
    });
}

LookaheadSender lookahead_sender(LookaheadWorker worker) {
    auto shared = std::make_shared<LookaheadWorker>(std::move(worker));
    return [shared](LookaheadRequest request) { shared->send(std::move(request)); };
}

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
