// invalidate_scrub_cache: after it, no layer answers a scrub request with a
// picture rendered before it.

#include "commands/scrub.hpp"
#include "preview/scrub/scrub_hot_ring.hpp"
#include "preview/scrub/scrub_support.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::scrub {

namespace {

Result<void> invalidate_now(platform::AppHandle* app, bool keep_graphs) {
    const auto sessions = app->managed().get<state::ProjectSessions>();
    if (!sessions) return std::unexpected(playback("the project sessions are not managed"));
    auto session = sessions->for_window(sessions->foreground_label());
    if (!session) session = sessions->main();
    session->state().cache.invalidate_mlt_frame_cache();

    if (const auto ring = app->managed().get<scrub_hot_ring::ScrubHotRing>()) ring->clear();

    const auto frames = app->managed().get<mlt_engine::session::MltFrameSessionManager>();
    if (!frames) return std::unexpected(playback("MLT frame sessions unavailable"));
    if (keep_graphs) {
        for (const auto* lane : {&frames->effects(), &frames->bypass(), &frames->motion(), &frames->effects_lane(),
                                 &frames->bypass_lane()}) {
            lane->advance_generation();
        }
        return {};
    }
    if (auto done = frames->invalidate_all(); !done) {
        return std::unexpected(playback("invalidate MLT frame sessions failed: " + done.error().message()));
    }
    return {};
}

}  // namespace

runtime::Task<Result<void>> invalidate_scrub_cache(platform::AppHandle* app, bool keep_graphs) {
    // The lanes' invalidate_all waits for their worker threads.
    auto work = [app, keep_graphs] { return invalidate_now(app, keep_graphs); };
    try {
        co_return co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        co_return std::unexpected(playback(std::string("invalidate MLT frame task failed: ") + e.what()));
    }
}

}  // namespace tavik::commands::scrub
