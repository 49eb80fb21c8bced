#pragma once
// The process-wide limits that every thumbnail job shares: while the program
// monitor plays, thumbnail work shrinks to one job at a time; decodes and
// renders of all callers together stay within the processor count (at most
// 4); MLT thumbnail renders from the extraction go one at a time.
//
//   auto permits = co_await acquire_thumbnail_permits(*window_callers);
//   ...decode...                       // permits released when dropped
//   auto lane = co_await acquire_mlt_lane();

#include <cstddef>
#include <memory>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::commands::thumbnail {

// One permit: taken first by every thumbnail job that starts while playback
// is active.
extern runtime::AsyncSemaphore REALTIME_THUMBNAIL_LANE;
// One permit: one MLT thumbnail render request at a time from the extraction.
extern runtime::AsyncSemaphore MLT_THUMBNAIL_LANE;

// The processors the system reports, at most 4; 1 when it cannot tell.
std::size_t thumbnail_decode_permits();
// THUMBNAIL_DECODE_SEMAPHORE, made on first use with thumbnail_decode_permits().
runtime::AsyncSemaphore& thumbnail_decode_semaphore();

// The permits one renderer holds, released together when dropped (or by
// release()). The realtime permit is held only when it was taken.
struct ThumbnailPermits {
    runtime::AsyncSemaphore::Permit realtime;
    runtime::AsyncSemaphore::Permit decode;
    runtime::AsyncSemaphore::Permit caller;

    void release() {
        caller.release();
        decode.release();
        realtime.release();
    }
};

// When playback is active as it starts (either program flag), a realtime
// lane permit first; then a decode permit; then one of `caller`. Our
// semaphores are never closed, so this only waits.
runtime::Task<ThumbnailPermits> acquire_thumbnail_permits(runtime::AsyncSemaphore& caller);
// The same with the realtime decision already taken by the caller.
runtime::Task<ThumbnailPermits> acquire_thumbnail_permits_in_lane(runtime::AsyncSemaphore& caller, bool realtime);

// The MLT_THUMBNAIL_LANE permit.
runtime::Task<runtime::AsyncSemaphore::Permit> acquire_mlt_lane();

}  // namespace tavik::commands::thumbnail

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::thumbnail {

inline constexpr std::size_t kThumbnailCallerPermits = 4;

// The window's own thumbnail limit (4 extractions at once), made with its
// first use and dropped once the window's state is gone.
std::shared_ptr<runtime::AsyncSemaphore> window_thumbnail_callers(const std::shared_ptr<state::app::AppState>& window);

}  // namespace tavik::commands::thumbnail
