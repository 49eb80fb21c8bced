#include "preview/monitors/program/mlt_cache.hpp"

#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "commands/cache/segment_status.hpp"
#include "preview/monitors/program/mlt_cache_deadline.hpp"
#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/frame_cache/durable_identity.hpp"
#include "mlt_engine/frame_cache/render_identity.hpp"
#include "platform/app_handle.hpp"
#include "preview/descriptor_builder.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scrub_diag.hpp"
#include "state/app/app_state.hpp"
#include "utils/exception_text.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::mlt_cache {

namespace {

constexpr std::string_view kLogTarget = "mlt_cache";
using state::app::CachedFrame;

TavikError playback(std::string text) { return TavikError(error_kind::PlaybackError{std::move(text)}); }

// The window whose cache a job works on, resolved inside the job itself.
std::shared_ptr<state::app::AppState> window_state(platform::AppHandle* app) {
    return app ? mlt_frame::foreground_state(*app) : nullptr;
}

// Runs on the blocking pool. Only the memory tier once the request is
// cancelled: superseded drag frames must not fill the disk tier.
bool store_job(platform::AppHandle* app, const CacheStampPair& stamp, const mlt_engine::MltFrameCacheKey& key,
               const CachedFrame& frame, const CancelFlag& cancel, bool report) {
    const auto state = window_state(app);
    if (!state) return false;
    const bool cancelled = cancel && cancel->load(std::memory_order_acquire);
    const bool stored = cancelled ? state->cache.store_mlt_frame_memory_if_epoch(stamp.cache_epoch,
                                                                                 stamp.sequence_revision, key, frame)
                                  : state->cache.store_mlt_frame_if_epoch(stamp.cache_epoch, stamp.sequence_revision,
                                                                          key, frame);
    if (report) {
        const bool cancelled_after = cancel && cancel->load(std::memory_order_acquire);
        ::tavik::preview::scrub_diag_line(fmt::format("store_frame stored={} cancelled={}", stored, cancelled_after));
    }
    return stored;
}

runtime::Task<void> store_task(platform::AppHandle* app, CacheStampPair stamp, mlt_engine::MltFrameCacheKey key,
                               CachedFrame frame, CancelFlag cancel, bool superseded) {
    auto job = [app, stamp, key, frame = std::move(frame), cancel, superseded]() {
        return store_job(app, stamp, key, frame, superseded ? CancelFlag{} : cancel, !superseded);
    };
    std::exception_ptr failure;
    try {
        (void)co_await runtime::spawn_blocking(std::move(job));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string text = utils::exception_text(failure, "unknown failure");
        if (superseded) {
            log::warn(kLogTarget, "failed to keep a superseded exact MLT frame", {{"error", text}});
        } else {
            log::warn(kLogTarget, "failed to publish background MLT scrub cache frame",
                      {{"error", cache_join_error(text).to_string()}});
        }
    }
    co_await cache::status::emit_cache_status(app);
}

}  // namespace

TavikError cache_join_error(std::string_view failure) {
    return playback("MLT frame cache worker join failed: " + std::string(failure));
}

runtime::Task<Result<mlt_engine::MltFrameCacheKey>> build_frame_key(const mlt_path::FrameCacheKeyInput& input) {
    auto job = [input]() -> Result<mlt_engine::MltFrameCacheKey> {
        auto identity = mlt_engine::build_render_identity(input.descriptor, input.sequences, input.media_items,
                                                          input.use_proxies, input.preview_effects,
                                                          ::tavik::preview::descriptor::descriptor_builder());
        if (!identity) return std::unexpected(playback("MLT frame cache identity failed: " + identity.error().message));
        auto key = mlt_engine::MltFrameCacheKey::from_descriptor_at_size(
            input.descriptor, input.use_proxies ? 1 : 0, input.key_namespace, input.key_stamp, *identity, input.width,
            input.height);
        if (!key) return std::unexpected(playback("stable MLT frame cache key failed: " + key.error().message()));
        return *key;
    };
    try {
        co_return co_await runtime::spawn_blocking(std::move(job));
    } catch (...) {
        co_return std::unexpected(cache_join_error(utils::exception_text(std::current_exception(), "unknown failure")));
    }
}

constexpr std::chrono::milliseconds kLateMemoryWait{2};

runtime::Task<Result<CachedFrame>> lookup_frame(platform::AppHandle* app, CacheStampPair stamp,
                                                mlt_engine::MltFrameCacheKey key, Deadline deadline) {
    if (std::chrono::steady_clock::now() >= deadline) {
        // Out of time already: what memory holds right now, or nothing. The
        // cache's lock, held for a moment by a store or the status report,
        // is waited for that moment, so it does not turn a hit into a miss.
        const auto state = window_state(app);
        if (!state) co_return CachedFrame{};
        auto probe = state->cache.lookup_mlt_frame_memory_within(stamp.cache_epoch, stamp.sequence_revision, key,
                                                                 kLateMemoryWait);
        co_return probe.is_hit() ? probe.frame : CachedFrame{};
    }
    auto job = [app, stamp, key]() -> CachedFrame {
        const auto state = window_state(app);
        if (!state) return {};
        return state->cache.lookup_mlt_frame_if_generation(stamp.cache_epoch, stamp.sequence_revision, key);
    };
    auto outcome = co_await deadline::run_blocking_until<CachedFrame>(deadline, std::move(job));
    cache::status::request_cache_status(app);
    if (outcome.ending == deadline::Ending::Failed) co_return std::unexpected(cache_join_error(outcome.failure));
    if (outcome.ending == deadline::Ending::Late) co_return CachedFrame{};
    co_return std::move(*outcome.value);
}

runtime::Task<Result<std::optional<RegisteredFrame>>> lookup_registered_frame(platform::AppHandle* app,
                                                                              Deadline deadline,
                                                                              state::app::MltHotFrameKey hot) {
    const auto state = window_state(app);
    if (!state) co_return std::nullopt;
    std::optional<mlt_engine::MltFrameCacheKey> registered = state->cache.registered_mlt_frame_key(hot);
    std::optional<state::app::DurableFrame> durable = state->cache.durable_frame(hot);
    if (!registered && !durable) co_return std::nullopt;

    auto job = [state, hot, registered, durable]() -> std::optional<RegisteredFrame> {
        // A durable snapshot decides alone: a frame it no longer vouches
        // for is not taken from the registered key either.
        if (durable) {
            if (!durable->snapshot || !durable->snapshot->is_current()) return std::nullopt;
            CachedFrame frame =
                state->cache.lookup_mlt_frame_if_generation(hot.generation, hot.sequence_version, durable->key);
            if (!frame || !durable->snapshot->is_current()) return std::nullopt;
            return RegisteredFrame{std::move(frame), durable->snapshot};
        }
        CachedFrame frame = state->cache.lookup_mlt_frame_if_generation(hot.generation, hot.sequence_version, *registered);
        if (!frame) return std::nullopt;
        return RegisteredFrame{std::move(frame), nullptr};
    };
    auto outcome = co_await deadline::run_blocking_until<std::optional<RegisteredFrame>>(deadline, std::move(job));
    if (outcome.ending == deadline::Ending::Failed) co_return std::unexpected(cache_join_error(outcome.failure));
    if (outcome.ending == deadline::Ending::Late) co_return std::nullopt;
    co_return std::move(*outcome.value);
}

void spawn_store_frame(platform::AppHandle* app, CacheStampPair stamp, mlt_engine::MltFrameCacheKey key,
                       CachedFrame frame, CancelFlag cancel) {
    runtime::spawn(store_task(app, stamp, key, std::move(frame), std::move(cancel), false));
}

void spawn_store_superseded_frame(platform::AppHandle* app, CacheStampPair stamp, mlt_engine::MltFrameCacheKey key,
                                  CachedFrame frame) {
    runtime::spawn(store_task(app, stamp, key, std::move(frame), nullptr, true));
}

bool proxy_mode_changed_unless_busy(state::app::AppState& state, bool seen) {
    auto held = state.playback.proxy_mode.try_lock();
    if (!held) return false;
    return *held != seen;
}

bool request_is_current(const CurrentCheck& check) {
    if (check.cancel && check.cancel->load(std::memory_order_acquire)) return false;
    if (!check.app_state || !check.preview) return false;
    state::app::AppState& state = *check.app_state;
    if (proxy_mode_changed_unless_busy(state, check.proxy_mode)) return false;
    if (state.cache.sequence_version() != check.sequence_revision) return false;
    if (state.cache.generation() != check.cache_epoch) return false;
    const ::tavik::preview::PreviewScheduler& scheduler = check.preview->scheduler();
    if (!check.motion) return scheduler.latest_generation.load(std::memory_order_acquire) == check.request_id;
    // A drag may show any newer frame, never one older than the last shown
    // or than the latest plain request.
    return check.request_id >= scheduler.motion_floor.load(std::memory_order_acquire) &&
           check.request_id > scheduler.painted_generation.load(std::memory_order_acquire);
}

}  // namespace tavik::commands::metal_preview::program::mlt_cache
