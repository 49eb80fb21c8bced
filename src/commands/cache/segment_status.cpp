#include "commands/cache/segment_status.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "preview/cache/warming_coordinator.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/app/prerender_coverage.hpp"
#include "state/project_sessions.hpp"
#include "utils/exception_text.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::commands::cache::status {

namespace {

constexpr std::string_view kLogTarget = "tavik::commands::cache::status";
constexpr auto kEmitPause = std::chrono::milliseconds(500);

// Process-wide, shared by every window: an emission was asked for since the
// last one started; the emitter task runs.
std::atomic<bool> STATUS_DIRTY{false};
std::atomic<bool> STATUS_IN_FLIGHT{false};

struct StatusRead {
    state::app::MltPrerenderCoverageSnapshot coverage;
    mlt_engine::MltFrameCacheStatus frames;
};

CacheStatus status_of(const StatusRead& read) {
    CacheStatus status;
    status.segment_duration = state::app::PRERENDER_SEGMENT_SECONDS;
    status.total_segments = read.coverage.segment_count;
    status.cached_count = read.coverage.segments.size();
    status.segments.reserve(read.coverage.segments.size());
    for (const auto& segment : read.coverage.segments) {
        status.segments.push_back({segment.index, segment.start, segment.end, true, segment.stale});
    }
    status.mlt_frames = read.frames;
    return status;
}

std::shared_ptr<state::app::AppState> foreground_state(platform::AppHandle* app) {
    if (app == nullptr) return nullptr;
    const auto session = state::try_foreground_session(app->managed());
    return session ? session->shared_state() : nullptr;
}

runtime::Task<void> emitter(platform::AppHandle* app) {
    for (;;) {
        STATUS_DIRTY.store(false);
        co_await emit_cache_status(app);
        co_await runtime::sleep_for(kEmitPause);
        if (STATUS_DIRTY.exchange(false)) {
            continue;
        }
        STATUS_IN_FLIGHT.store(false);
        // A request between the test above and the clearing would otherwise
        // find the emitter running and be lost.
        bool idle = false;
        if (STATUS_DIRTY.load(std::memory_order_acquire) && STATUS_IN_FLIGHT.compare_exchange_strong(idle, true)) {
            continue;
        }
        co_return;
    }
}

}  // namespace

runtime::Task<Result<CacheStatus>> build_cache_status(std::shared_ptr<state::app::AppState> state) {
    auto read_all = [coverage = state->cache.coverage_status_reader(),
                     frames = state->cache.frame_cache_status_reader()] {
        return StatusRead{coverage.read(), frames.read()};
    };
    std::optional<StatusRead> read;
    std::exception_ptr failure;
    try {
        read = co_await runtime::spawn_blocking(std::move(read_all));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!read) {
        co_return std::unexpected(
            TavikError::io("MLT cache status worker failed: " + utils::exception_text(failure, "unknown failure")));
    }
    co_return status_of(*read);
}

runtime::Task<void> emit_cache_status(platform::AppHandle* app) {
    auto state = foreground_state(app);
    if (!state) {
        log::warn(kLogTarget, "failed to emit MLT cache status", {{"error", "no window state"}});
        co_return;
    }
    auto status = co_await build_cache_status(std::move(state));
    if (!status) {
        log::warn(kLogTarget, "failed to emit MLT cache status", {{"error", status.error().to_string()}});
        co_return;
    }
    auto payload = json::to_value(*status);
    if (!payload) co_return;
    app->emit_all(kCacheUpdatedEvent, *payload);
}

void request_cache_status(platform::AppHandle* app) {
    STATUS_DIRTY.store(true);
    if (STATUS_IN_FLIGHT.exchange(true)) return;
    runtime::spawn(emitter(app));
}

bool cache_status_emitter_running() { return STATUS_IN_FLIGHT.load(std::memory_order_acquire); }

runtime::Task<Result<CacheStatus>> get_cache_status(std::shared_ptr<state::ProjectSession> session) {
    co_return co_await build_cache_status(session->shared_state());
}

runtime::Task<Result<void>> clear_segment_cache(platform::AppHandle* app,
                                                std::shared_ptr<state::ProjectSession> session) {
    state::app::AppState& state = session->state();
    cancel_program_cache_warming();
    state.cache.invalidate_mlt_frame_cache();
    state.cache.mlt_prerender_coverage()->lock()->clear();
    // The coverage lock and the frame cache lock are taken one after the
    // other, never together; the file removal runs off the async workers.
    auto clear_all = [frame_cache = state.cache.frame_cache()]() -> Result<void> {
        auto cache = frame_cache->lock();
        cache->clear_memory();
        if (auto cleared = cache->disk().clear(); !cleared) {
            return std::unexpected(TavikError::io("failed to clear MLT frame cache: " + cleared.error().message));
        }
        return {};
    };
    std::optional<Result<void>> cleared;
    std::exception_ptr failure;
    try {
        cleared = co_await runtime::spawn_blocking(std::move(clear_all));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!cleared) {
        co_return std::unexpected(
            TavikError::io("MLT cache clear worker failed: " + utils::exception_text(failure, "unknown failure")));
    }
    if (!*cleared) co_return std::unexpected(std::move(cleared->error()));
    co_await emit_cache_status(app);
    co_return Result<void>{};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "get_cache_status", &get_cache_status, ipc::arg::session("state"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "clear_segment_cache", &clear_segment_cache, ipc::arg::app("app"),
                             ipc::arg::session("state"));
}

}  // namespace tavik::commands::cache::status

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::cache::status::SegmentStatus);
TAVIK_JSON_INSTANTIATE(tavik::commands::cache::status::CacheStatus);
