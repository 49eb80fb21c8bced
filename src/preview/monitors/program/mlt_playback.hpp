#pragma once
// The checks a playback tick makes around its paint: whether the graph the
// playback was compiled from is still the window's revision, whether the
// monitor already shows the start frame, and the diagnostics of a tick (a
// paint that took too long, a cached frame that belongs to another index, a
// frame the caches do not have). The tick itself is render_playback_frame.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class ProgramPlaybackTelemetry;
}
namespace tavik::commands::metal_preview::program::playback::cache {
class PlaybackFrameCache;
}

namespace tavik::commands::metal_preview::program::mlt_playback {

// Nothing while `compiled` is the foreground window's sequence revision;
// else "MLT playback graph became stale: compiled {}, current {}". Without
// a window: "no project window is open".
Result<void> ensure_revision(platform::AppHandle& app, std::uint64_t compiled);

// A paint and the work after it longer than this is reported.
inline constexpr double kSlowPaintMs = 30.0;

// "slow_paint frame=… paint_ms=… prefetch_ms=…" while scrub diagnostics
// are on and the two together took longer than kSlowPaintMs.
void report_slow_paint(std::uint32_t frame, double paint_ms, double prefetch_ms);

// A cache hit whose frame is not the probed index is a miss; logged once
// per hit as "ignoring mismatched MLT playback cache frame".
bool cached_frame_matches(std::uint32_t expected, std::uint32_t cached);

// The picture variant of the scopes' presented-frame record that frames of
// this cache carry: 2 pregrade, else 0 with effects and 1 without.
std::uint8_t presented_variant(const playback::cache::PlaybackFrameCache& cache);

// Whether the presented Program frame for (sequence, revision, playback
// token) is a single picture of this cache's variant whose time lies on
// `frame_index`. An id that is not a UUID, or a time off the grid, is false.
bool start_is_on_screen(const playback::cache::PlaybackFrameCache& cache, std::string_view sequence_id,
                        std::uint64_t revision, std::uint64_t playback_token, std::uint32_t frame_index);

// How the memory cache answered for the missing frame (Hit: with a frame
// of another index).
enum class MissLookup : std::uint8_t { Hit, Miss, Busy };

struct PlaybackMiss {
    std::uint32_t frame = 0;
    double time_secs = 0;
    MissLookup lookup = MissLookup::Miss;
    std::uint64_t playback_epoch = 0;
};

// A frame the caches did not have: while scrub diagnostics are on, "playback_miss
// frame=… t=… lookup=… render_ahead_in_flight=… on_disk=…" (the disk check
// only then); then the miss counts in `misses`, once per frame while the
// playback epoch is the counter's.
void report_miss(platform::AppHandle& app, playback::cache::PlaybackFrameCache& cache,
                 const mlt_engine::MltFrameCacheKey& key, const PlaybackMiss& miss,
                 preview::ProgramPlaybackTelemetry& misses);

}  // namespace tavik::commands::metal_preview::program::mlt_playback
