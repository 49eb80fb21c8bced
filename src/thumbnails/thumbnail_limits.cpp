#include "thumbnails/thumbnail_limits.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "mlt_engine/program_activity.hpp"

namespace tavik::commands::thumbnail {

runtime::AsyncSemaphore REALTIME_THUMBNAIL_LANE{1};
runtime::AsyncSemaphore MLT_THUMBNAIL_LANE{1};

std::size_t thumbnail_decode_permits() {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : std::min<std::size_t>(processors, 4);
}

runtime::AsyncSemaphore& thumbnail_decode_semaphore() {
    static runtime::AsyncSemaphore semaphore{thumbnail_decode_permits()};
    return semaphore;
}

runtime::Task<ThumbnailPermits> acquire_thumbnail_permits(runtime::AsyncSemaphore& caller) {
    // Read once: a job that started before playback keeps its place.
    co_return co_await acquire_thumbnail_permits_in_lane(caller, proxy::program_playback_active());
}

runtime::Task<ThumbnailPermits> acquire_thumbnail_permits_in_lane(runtime::AsyncSemaphore& caller, bool realtime) {
    ThumbnailPermits permits;
    if (realtime) permits.realtime = co_await REALTIME_THUMBNAIL_LANE.acquire();
    permits.decode = co_await thumbnail_decode_semaphore().acquire();
    permits.caller = co_await caller.acquire();
    co_return permits;
}

std::shared_ptr<runtime::AsyncSemaphore> window_thumbnail_callers(const std::shared_ptr<state::app::AppState>& window) {
    static std::mutex mutex;
    static std::map<std::weak_ptr<state::app::AppState>, std::shared_ptr<runtime::AsyncSemaphore>, std::owner_less<>>
        by_window;
    std::lock_guard lock(mutex);
    std::erase_if(by_window, [](const auto& entry) { return entry.first.expired(); });
    auto& callers = by_window[window];
    if (!callers) callers = std::make_shared<runtime::AsyncSemaphore>(kThumbnailCallerPermits);
    return callers;
}

runtime::Task<runtime::AsyncSemaphore::Permit> acquire_mlt_lane() { co_return co_await MLT_THUMBNAIL_LANE.acquire(); }

}  // namespace tavik::commands::thumbnail
