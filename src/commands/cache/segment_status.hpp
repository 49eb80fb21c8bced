#pragma once
// Which five-second segments of the program are prerendered, and how full
// the MLT frame cache is: built from a window's prerender coverage and its
// frame cache, answered to the page on demand, sent as "cache-updated"
// (bursts of requests folded into one emission per 500 ms), and the page's
// clearing of the segment cache.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "mlt_engine/frame_cache/status_json.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::cache::status {

inline constexpr std::string_view kCacheUpdatedEvent = "cache-updated";

struct SegmentStatus {
    std::uint64_t index = 0;
    double start_time = 0.0;
    double end_time = 0.0;
    bool is_ready = true;  // only ready segments are listed
    bool is_stale = false;
    friend bool operator==(const SegmentStatus&, const SegmentStatus&) = default;
};

struct CacheStatus {
    double segment_duration = 5.0;
    std::uint64_t total_segments = 0;
    std::uint64_t cached_count = 0;
    std::vector<SegmentStatus> segments;
    mlt_engine::MltFrameCacheStatus mlt_frames;
    friend bool operator==(const CacheStatus&, const CacheStatus&) = default;
};

// The window's status; the reading runs on the blocking pool.
runtime::Task<Result<CacheStatus>> build_cache_status(std::shared_ptr<state::app::AppState> state);

// Builds the foreground window's status and sends "cache-updated" to every
// window. Never fails: a status that cannot be built is logged, an event
// that cannot be sent is dropped.
runtime::Task<void> emit_cache_status(platform::AppHandle* app);

// Returns at once. The first request of a burst emits at once; further
// requests while the emitter runs fold into one emission after its 500 ms
// pause.
void request_cache_status(platform::AppHandle* app);

// Whether an emitter started by request_cache_status has yet to finish: it
// still uses the application handle it was given, so whoever ends that
// handle before the process does waits for this to turn false.
bool cache_status_emitter_running();

// The page's commands.
runtime::Task<Result<CacheStatus>> get_cache_status(std::shared_ptr<state::ProjectSession> session);
runtime::Task<Result<void>> clear_segment_cache(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session);

// get_cache_status, clear_segment_cache.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::cache::status

template <>
struct tavik::json::Codec<tavik::commands::cache::status::SegmentStatus>
    : tavik::json::Record<tavik::commands::cache::status::SegmentStatus, "SegmentStatus"> {
    using S = tavik::commands::cache::status::SegmentStatus;
    static constexpr auto fields = std::tuple{
        field<"index">(&S::index),     field<"startTime">(&S::start_time), field<"endTime">(&S::end_time),
        field<"isReady">(&S::is_ready), field<"isStale">(&S::is_stale),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::cache::status::CacheStatus>
    : tavik::json::Record<tavik::commands::cache::status::CacheStatus, "CacheStatus"> {
    using S = tavik::commands::cache::status::CacheStatus;
    static constexpr auto fields = std::tuple{
        field<"segmentDuration">(&S::segment_duration),
        field<"totalSegments">(&S::total_segments),
        field<"cachedCount">(&S::cached_count),
        field<"segments">(&S::segments),
        field<"mltFrames">(&S::mlt_frames),
    };
};

// Compiled once, in segment_status.cpp.
TAVIK_JSON_EXTERN(tavik::commands::cache::status::SegmentStatus);
TAVIK_JSON_EXTERN(tavik::commands::cache::status::CacheStatus);
