#pragma once
// The checks a playback tick makes around its paint: whether the graph the
// playback was compiled from is still the window's revision, and the
// diagnostics of a tick (a paint that took too long, a cached frame that
// belongs to another index). The tick itself is render_playback_frame.

#include <cstdint>

#include "error.hpp"

namespace tavik::platform {
class AppHandle;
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

}  // namespace tavik::commands::metal_preview::program::mlt_playback
