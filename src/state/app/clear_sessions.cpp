#include "state/app/clear_sessions.hpp"

#include <exception>
#include <utility>

#include "mlt_engine/blocking_tasks.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "state/app/app_state.hpp"
#include "utils/log.hpp"

namespace tavik::state::app {

runtime::Task<void> clear_all_sessions(AppState& state) {
    SharedMltFrameCache frames = state.cache.frame_cache();
    if (!frames) co_return;
    auto clear = [frames] { mlt_engine::blocking_tasks::clear_session_frames(*frames); };
    try {
        co_await runtime::spawn_blocking(std::move(clear));
    } catch (const std::exception& failure) {
        log::warn("tavik_app_lib::state::app", "MLT frame cache close worker failed", {{"error", failure.what()}});
    }
}

}  // namespace tavik::state::app
