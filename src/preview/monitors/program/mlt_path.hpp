#pragma once
// One Program scrub request from submit to paint: the request is described
// and submitted to the Program paint scheduler (so newer requests supersede
// it), and then the cheapest way to a picture is tried first: black past
// the end, a frame the caches hold, the single-file fast attempt, a lookup
// by frame key, and only then a render of the sequence's MLT graph. Every
// way paints only while the request is still current and records its label.
//
//   auto painted = co_await run_mlt_program_path(std::move(request));
//
// The pieces the path strings together (cache lookups, paints, the fast
// attempt, the motion graph, the render stage) live in their own modules;
// the path reaches them through `MltPathServices`, which the application
// fills from those modules (`app_mlt_path_services`) and tests fill with
// their own. A services object managed on the application handle replaces
// the application's (that is how tests drive `metal_scrub` end to end).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "preview/monitors/program/mlt_path/scrub_record.hpp"
#include "preview/monitors/program/scrub_fast.hpp"
#include "base/error.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "runtime/runtime.hpp"
#include "state/app/cache_domain_fwd.hpp"
#include "state/app/cache_domain_keys.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt::timeline {
struct BgraFrame;
}

namespace tavik::commands::metal_preview::program::mlt_path {

using Clock = std::chrono::steady_clock;
using SharedBgraFrame = std::shared_ptr<const mlt::timeline::BgraFrame>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What a request has captured by the time it leaves the submit: the values
// every later step (and the render stage) works from.
struct MltPathContext {
    ProgramScrubRequest request;
    Clock::time_point request_start;
    utils::Uuid sequence_uuid;
    // The proxy mode read once at the start.
    bool proxy_mode = false;
    ScrubDescriptor described;
    // The scrub input: frame key, motion warm-up, fast paths. Its width and
    // height are the output size.
    FrameCacheKeyInput input;
    CacheStampPair stamp;
    // The scheduler's ticket.
    std::uint64_t request_id = 0;
    CancelFlag cancel;
    // The descriptor's content hash, passed with every paint.
    std::uint64_t paint_token = 0;
    bool submitted_as_motion = false;
    std::uint64_t surface_generation = 0;
    Clock::time_point lookup_start;
    // 2 with pre-grade, else 0 with preview effects on and 1 with them off.
    std::uint8_t view_variant = 0;
    // Set by the lane and key steps.
    bool ready_for_divisor = false;
    bool motion_lane = false;
    bool use_proxies = false;
    std::optional<mlt_engine::MltFrameCacheKey> frame_key;

    // The descriptor size (paints, aspect checks, black) and the output
    // size (keys, renders) are kept apart.
    std::uint32_t descriptor_width() const { return described.descriptor.canvas.width; }
    std::uint32_t descriptor_height() const { return described.descriptor.canvas.height; }
    std::uint32_t output_width() const { return input.width; }
    std::uint32_t output_height() const { return input.height; }
    double frame_time() const { return described.frame_time; }
};

// The view variant of a presented Program frame.
std::uint8_t view_variant_for(bool pregrade, bool preview_effects);

// The hot frame key of a request: the descriptor's identity at its frame
// time, the cache stamp pair, the output size, use proxies and effects
// (the same fields the frame warmers register under).
state::app::MltHotFrameKey hot_frame_key(const MltPathContext& context);

// False when both sizes are known and the frame's aspect ratio differs from
// the descriptor size's (frame w × desc h ≠ frame h × desc w).
bool aspect_matches(std::uint32_t frame_width, std::uint32_t frame_height, std::uint32_t descriptor_width,
                    std::uint32_t descriptor_height);

// A frame found in the caches, with the durable snapshot that vouches for it.
struct FoundFrame {
    SharedBgraFrame frame;
    state::app::SharedDurableSnapshot durable;
};

// The modules the path strings together. Every member must be set.
struct MltPathServices {
    // Solid black if the request is still the latest: painted, or the error.
    std::function<Result<bool>(const MltPathContext& context)> paint_black;
    // Whether the request's motion proxy sources are ready.
    std::function<bool(const MltPathContext& context)> proxy_sources_ready;
    // The process-wide motion preview divisor.
    std::function<std::uint8_t()> motion_preview_divisor;
    // Starts warming the motion graph at that divisor; returns at once.
    std::function<void(const MltPathContext& context, std::uint8_t divisor)> warm_motion;
    // A frame registered under the hot key (or vouched for by a durable
    // snapshot), waited for until the deadline.
    std::function<runtime::Task<Result<std::optional<FoundFrame>>>(const MltPathContext& context,
                                                                   Clock::time_point deadline)>
        lookup_registered;
    // The validated paint of a found frame at the frame time and descriptor
    // size; not aspect-matched marks the source presentation.
    std::function<runtime::Task<Result<bool>>(const MltPathContext& context, SharedBgraFrame frame,
                                              state::app::SharedDurableSnapshot durable, bool aspect_matched)>
        paint_validated;
    // The single-file fast attempt of a realtime request.
    std::function<runtime::Task<Result<scrub_fast::FastOutcome>>(const MltPathContext& context)> fast_attempt;
    std::function<runtime::Task<Result<mlt_engine::MltFrameCacheKey>>(const MltPathContext& context)>
        build_frame_key;
    // Never waits.
    std::function<bool(const MltPathContext& context)> request_is_current;
    // The frame under the key; after the deadline only memory is asked.
    std::function<runtime::Task<Result<SharedBgraFrame>>(const MltPathContext& context,
                                                         Clock::time_point deadline)>
        lookup_frame;
    // The render stage: its answer is the request's.
    std::function<runtime::Task<Result<bool>>(MltPathContext context)> render;
};

// The application's services (from the cache, paint, fast-path, motion
// proxy and render modules).
MltPathServices app_mlt_path_services();

// The services a request uses: the ones managed on the application handle,
// else the application's.
std::shared_ptr<const MltPathServices> services_for(platform::AppHandle* app);

// Painted, not painted (superseded, refused: never an error), or a
// `PlaybackError`. Runs on the asynchronous run time.
runtime::Task<Result<bool>> run_mlt_program_path(ProgramScrubRequest request);
runtime::Task<Result<bool>> run_mlt_program_path_with(ProgramScrubRequest request,
                                                      std::shared_ptr<const MltPathServices> services);

}  // namespace tavik::commands::metal_preview::program::mlt_path
