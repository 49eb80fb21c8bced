#pragma once
// The Program scrub path's window onto the shared MLT frame cache: the key
// of a Program frame, lookups that never keep a scrub waiting past its
// deadline, frames that earlier renders registered, background stores, and
// the check every Program path asks before it paints or stores.
//
//   auto key = co_await build_frame_key(input);                      // blocking pool
//   auto hit = co_await lookup_frame(app, stamp, *key, start + 50ms); // none on a miss or late
//   spawn_store_frame(app, stamp, *key, frame, cancel);               // returns at once
//
// Every lookup and store carries the request's cache stamp pair: a frame of
// an older project state can neither be found nor stored. All disk and
// hashing work runs on the blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "preview/monitors/program/mlt_path/scrub_record.hpp"
#include "base/error.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "runtime/runtime.hpp"
#include "state/app/cache_domain_fwd.hpp"
#include "state/app/cache_domain_keys.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::metal_preview::program::mlt_cache {

using mlt_path::CacheStampPair;
using Deadline = std::chrono::steady_clock::time_point;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A frame found through a hot frame key, with the durable snapshot that
// vouched for it when one did.
struct RegisteredFrame {
    state::app::CachedFrame frame;
    state::app::SharedDurableSnapshot snapshot;
};

// One blocking job: the render identity of the input's descriptor over its
// sequences and media items, then the 32-byte key. Errors: "MLT frame cache
// identity failed: …", "stable MLT frame cache key failed: …".
runtime::Task<Result<mlt_engine::MltFrameCacheKey>> build_frame_key(const mlt_path::FrameCacheKeyInput& input);

// Memory, then disk, until the deadline; none on a miss, a stale pair or a
// late answer. A late disk load runs on and lands in memory. Past the
// deadline already, only the memory tier is probed, without waiting.
runtime::Task<Result<state::app::CachedFrame>> lookup_frame(platform::AppHandle* app, CacheStampPair stamp,
                                                            mlt_engine::MltFrameCacheKey key, Deadline deadline);

// The frame an earlier render registered under `hot` (the pair is the hot
// key's own), or the one a still-current durable snapshot names; a durable
// snapshot, when there is one, decides alone.
runtime::Task<Result<std::optional<RegisteredFrame>>> lookup_registered_frame(platform::AppHandle* app,
                                                                              Deadline deadline,
                                                                              state::app::MltHotFrameKey hot);

// Detached: memory and disk, or memory only once `cancel` is raised; then
// the cache status goes to the page. Returns at once.
void spawn_store_frame(platform::AppHandle* app, CacheStampPair stamp, mlt_engine::MltFrameCacheKey key,
                       state::app::CachedFrame frame, CancelFlag cancel);
// Detached: memory and disk whatever happened to the request, so the next
// request for the same frame finds it.
void spawn_store_superseded_frame(platform::AppHandle* app, CacheStampPair stamp, mlt_engine::MltFrameCacheKey key,
                                  state::app::CachedFrame frame);

// "MLT frame cache worker join failed: …"
TavikError cache_join_error(std::string_view failure);

// True only when the proxy-mode lock is free at once and the mode behind it
// differs from `seen`. Never waits: a busy lock counts as no change.
bool proxy_mode_changed_unless_busy(state::app::AppState& state, bool seen);

// What a Program request is checked against before it paints or stores.
struct CurrentCheck {
    std::uint64_t request_id = 0;
    std::uint64_t sequence_revision = 0;
    std::uint64_t cache_epoch = 0;
    std::shared_ptr<state::app::AppState> app_state;
    std::shared_ptr<::tavik::preview::MetalPreviewState> preview;
    CancelFlag cancel;
    bool proxy_mode = false;
    // Submitted through the scheduler's motion submission.
    bool motion = false;
};

// The cancel flag is clear; the proxy mode is unchanged (unless its lock is
// busy); both counters still hold; and the request is the scheduler's
// latest (motion: not older than the latest plain request and newer than
// the last painted one). Never waits.
bool request_is_current(const CurrentCheck& check);

}  // namespace tavik::commands::metal_preview::program::mlt_cache
