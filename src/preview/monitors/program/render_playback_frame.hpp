#pragma once
// One playback tick on the program monitor: shows the frame of the clock
// position, from the GPU-ready queue or the shared memory cache, or keeps
// what the monitor shows. It never renders: frames it cannot find are
// `Missing` (counted in the playback's miss counter), and the render-ahead
// worker, asked on every call that looks the frame up, renders them. The
// start frame a scrub already put on screen is taken as presented. A
// locate-only call answers the frame index alone.
//
// Runs on the playback thread, which holds the hardware decode lane across
// the call.
//
//   auto outcome = render_playback_frame(app, preview, cache, id, {.revision = 7, .position = t, .rate = 1.0, …});

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "preview/monitors/program/playback/cache/gpu_ready.hpp"
#include "preview/monitors/program/playback/frame_outcome.hpp"
#include "base/error.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
class ProgramPlaybackTelemetry;
}
namespace tavik::commands::metal_preview::program::playback::cache {
class PlaybackFrameCache;
}

namespace tavik::commands::metal_preview::program {

using playback::PlaybackFrameArgs;

// What a paint must still find true when it happens.
struct PlaybackPaint {
    std::uint64_t mode_epoch = 0;
    std::uint64_t surface_generation = 0;
    double time_secs = 0;
    std::uint32_t sequence_width = 0;
    std::uint32_t sequence_height = 0;
    // What the picture is, for the scopes' record of what was presented:
    // the sequence, its version, and the picture variant (0 with effects,
    // 1 without, 2 pregrade).
    utils::Uuid sequence_id;
    std::uint64_t sequence_version = 0;
    std::uint8_t variant = 0;
};

using PaintedAt = std::optional<std::chrono::steady_clock::time_point>;

// The program monitor's side: paints a frame while the playback epoch and
// the surface are still those of the paint; none when it painted nothing.
class ProgramFramePainter {
public:
    virtual ~ProgramFramePainter() = default;
    virtual Result<PaintedAt> paint_cpu(const mlt::timeline::BgraFrame& frame, const PlaybackPaint& paint) = 0;
    virtual Result<PaintedAt> paint_gpu(const playback::cache::GpuReadyFrame& frame, const PlaybackPaint& paint) = 0;
};

// The software presentation of the program monitor.
std::unique_ptr<ProgramFramePainter> program_monitor_painter(tavik::preview::MetalPreviewState& preview);

// "MLT playback graph became stale: compiled 7, current 8"
TavikError stale_playback_graph(std::uint64_t compiled, std::uint64_t current);

Result<playback::PlaybackFrameOutcome> render_playback_frame(platform::AppHandle& app,
                                                             tavik::preview::MetalPreviewState& preview,
                                                             playback::cache::PlaybackFrameCache& cache,
                                                             std::string_view sequence_id,
                                                             const PlaybackFrameArgs& args);
// `misses` counts the frames of this playback that were not ready.
Result<playback::PlaybackFrameOutcome> render_playback_frame_with(platform::AppHandle& app,
                                                                  ProgramFramePainter& painter,
                                                                  tavik::preview::ProgramPlaybackTelemetry& misses,
                                                                  playback::cache::PlaybackFrameCache& cache,
                                                                  std::string_view sequence_id,
                                                                  const PlaybackFrameArgs& args);

}  // namespace tavik::commands::metal_preview::program
