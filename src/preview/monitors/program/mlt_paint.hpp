#pragma once
// Putting MLT-rendered and decoded frames on the Program monitor. Every paint
// here happens only while the request that produced the frame is still the
// one the monitor should show: the checks read the scheduler's counters
// under its paint lock at the moment of painting, so a superseded frame never
// costs an upload.
//
//   mlt_paint::MltPaintRequest paint{.app_state = state, .preview = preview, .cancel = ticket.cancel,
//                                    .frame = frame, .request_id = ticket.generation, ...};
//   auto painted = co_await mlt_paint::paint_if_current(std::move(paint));   // false: superseded
//
// Lock order: the window's proxy-mode lock, then the scheduler's paint lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "preview/gpu/blit_geometry.hpp"
#include "preview/gpu_effects.hpp"
#include "preview/program_texture_cache.hpp"
#include "runtime/runtime.hpp"

namespace tavik::mlt::timeline {
struct BgraFrame;
}
namespace tavik::mlt_engine::frame_cache {
class DurableSnapshot;
}
namespace tavik::preview {
class MetalPreviewState;
struct BgraFrameRef;
struct ProgramColorGrade;
}  // namespace tavik::preview
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::metal_preview::program::mlt_paint {

// How a frame is shown when it does not simply fill the monitor at its own
// size: GPU effects and a live grade applied while presenting, the size it
// is fitted into and its placement.
struct SourcePresentation {
    std::optional<tavik::preview::GpuEffectStack> effect_stack;
    std::shared_ptr<const tavik::preview::ProgramColorGrade> color_grade;
    std::uint32_t target_width = 0;
    std::uint32_t target_height = 0;
    tavik::preview::gpu::SpatialTransform transform;  // identity by default
};

// The paint of one scrub request's frame, with everything the validation
// needs. The references must outlive the paint.
struct MltPaintRequest {
    // The time at which the Program overlay (titles, captions) is resolved.
    std::optional<double> presentation_time;
    std::optional<SourcePresentation> source_presentation;
    state::app::AppState& app_state;
    tavik::preview::MetalPreviewState& preview;
    // Raised by the scheduler once the request is superseded.
    const std::shared_ptr<std::atomic<bool>>& cancel;
    const mlt::timeline::BgraFrame& frame;
    std::uint64_t request_id = 0;
    // The cache stamp pair read when the request started.
    std::uint64_t sequence_revision = 0;
    std::uint64_t cache_epoch = 0;
    // The descriptor's content hash, as handed to the scheduler's submit.
    std::uint64_t paint_token = 0;
    bool use_proxies = false;
    bool proxy_mode = false;
    // Painted through the scheduler's motion variant.
    bool motion = false;
    // Lets the preview core show a texture it kept for the same request key.
    bool reuse_texture = false;
};

// The values a draft-follower paint must still find true.
struct FollowPaintRequest {
    std::uint64_t request_id = 0;
    std::uint64_t paint_token = 0;
    std::uint64_t playback_epoch = 0;
    std::uint64_t sequence_revision = 0;
    std::uint64_t cache_epoch = 0;
};

// The key under which the preview core keeps an uploaded Program texture.
tavik::preview::ProgramTextureKey program_texture_key(std::uint64_t paint_token, std::uint64_t sequence_revision,
                                               std::uint64_t cache_epoch, bool use_proxies);

// Uploads and presents a CPU frame. Without a presentation the frame shows
// at its own size, unmoved, and a reuse key lets the core skip the upload;
// with one, its effects, grade, size and transform are used and the key is
// not passed on (the pixels go to a pooled upload texture). True when the
// core presented; an overlay that is not ready yet counts as not presented.
// Error: PlaybackError "MLT program frame upload failed: {}".
// Runs under the scheduler's paint lock.
Result<bool> paint_frame(tavik::preview::MetalPreviewState& preview, const mlt::timeline::BgraFrame& frame,
                         const std::optional<tavik::preview::ProgramTextureKey>& reuse_key,
                         const std::optional<SourcePresentation>& presentation,
                         std::optional<double> presentation_time);
Result<bool> paint_frame(tavik::preview::MetalPreviewState& preview, const tavik::preview::BgraFrameRef& frame,
                         const std::optional<tavik::preview::ProgramTextureKey>& reuse_key,
                         const std::optional<SourcePresentation>& presentation,
                         std::optional<double> presentation_time);

// Validates under the proxy-mode lock (proxy mode, cancel flag, stamp pair),
// then paints through the scheduler while the request is the latest (motion:
// still current) and the durable snapshot, when given, is still current.
runtime::Task<Result<bool>> paint_if_current_with_validation(
    MltPaintRequest request, const mlt_engine::frame_cache::DurableSnapshot* durable);
runtime::Task<Result<bool>> paint_if_current(MltPaintRequest request);

// A frame of the draft follower; never with a reuse key.
Result<bool> paint_follow_frame(state::app::AppState& app_state, tavik::preview::MetalPreviewState& preview,
                                const FollowPaintRequest& follow, const tavik::preview::BgraFrameRef& frame,
                                const std::optional<SourcePresentation>& presentation,
                                std::optional<double> presentation_time);

// Solid black while `request_id` is the latest submitted request.
// Error: PlaybackError "Program black present failed: {}".
Result<bool> paint_black_if_latest(tavik::preview::MetalPreviewState& preview, std::uint64_t request_id,
                                   std::uint64_t paint_token);

}  // namespace tavik::commands::metal_preview::program::mlt_paint
