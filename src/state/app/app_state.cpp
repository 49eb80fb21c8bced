#include "state/app/app_state.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "runtime_cache/runtime_cache.hpp"

namespace tavik::state::app {

namespace {

void start_prune_thread(std::filesystem::path root) {
    try {
        std::thread pruner([root = std::move(root)] {
            pthread_setname_np(pthread_self(), "frame-prune");
            mlt_engine::MltFrameCache::prune_other_versions(root);
        });
        pruner.detach();
    } catch (const std::system_error&) {
        // Old versions' frames stay until a later start: harmless.
    }
}

}  // namespace

AppState::AppState(types::ProjectState project_state, std::size_t undo_limit, SharedMltFrameCache frame_cache)
    : project(std::move(project_state), undo_limit), cache(CacheDomain::new_shared(std::move(frame_cache))) {}

std::shared_ptr<AppState> AppState::create(types::ProjectState project, std::size_t undo_limit) {
    start_prune_thread(runtime_cache::frame_root());
    auto frame_cache = std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
        std::in_place, "mlt_frame_cache", runtime_cache::frame_root(), MLT_FRAME_CACHE_MEMORY_BUDGET,
        MLT_FRAME_CACHE_DISK_BUDGET);
    // The application's cache follows the runtime cache's location, sweeps
    // and budget from its first disk operation on.
    frame_cache->lock()->disk().set_routed(true);
    return std::make_shared<AppState>(std::move(project), undo_limit, std::move(frame_cache));
}

std::shared_ptr<AppState> AppState::sibling(types::ProjectState project_state, std::size_t undo_limit) const {
    auto state = std::make_shared<AppState>(std::move(project_state), undo_limit, cache.frame_cache());
    if (auto catalog = project.local_catalog.get()) state->project.local_catalog.set(std::move(*catalog));
    state->render.render_queue = render.render_queue;
    state->render.render_slots = render.render_slots;
    return state;
}

std::uint64_t AppState::bump_sequence_version() {
    return cache.bump_sequence_version();
}

commands::perf::PerfState AppState::perf_state() const {
    return {session.perf_samples, session.scrub_trace, render.render_slots, session.mlt_diagnostics};
}

}  // namespace tavik::state::app
