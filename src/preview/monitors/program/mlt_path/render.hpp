#pragma once
// The render stage of a Program scrub: the tail of the MLT path once no
// cache held the frame. It picks the render lane, has the graph compiled or
// confirmed, gives back the last painted frame when the same graph would
// only draw it again, and otherwise renders on the blocking pool, into a
// Program present slot when it may and into memory when not; it paints only
// while the request is current, publishes the frame for the scopes, records
// the path and stores a settled frame in the frame cache.
//
//   RenderStageInputs in{.request = request, .proxy_mode = proxy, ...};
//   Result<bool> painted = co_await run_render_stage(std::move(in));
//
// Its answer (painted, not painted, or an error) is the request's answer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "preview/monitors/program/mlt_path/render_services.hpp"
#include "preview/monitors/program/mlt_path/scrub_record.hpp"
#include "base/error.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

// The values the MLT path hands over after its "stage=cache_miss" line.
struct RenderStageInputs {
    ProgramScrubRequest request;
    bool proxy_mode = false;
    utils::Uuid sequence_uuid;
    // The descriptor's snapped frame time.
    double frame_time = 0;
    // The frame descriptor's canvas, and the scrub input's (even) size.
    std::uint32_t descriptor_width = 0;
    std::uint32_t descriptor_height = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    // The cache stamp pair the request started with.
    std::uint64_t sequence_revision = 0;
    std::uint64_t cache_epoch = 0;
    // The scheduler's ticket.
    std::uint64_t request_id = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::uint64_t paint_token = 0;
    bool submitted_as_motion = false;
    std::uint64_t surface_generation = 0;
    std::chrono::steady_clock::time_point request_start;
    std::chrono::steady_clock::time_point lookup_start;
    // 0 preview effects on, 1 off, 2 pre-graded.
    std::uint8_t view_variant = 0;
    // Present only for settled requests: the key the frame is stored under.
    std::optional<mlt_engine::MltFrameCacheKey> frame_key;
    bool motion_lane = false;
    bool ready_for_divisor = false;
    // True on the motion lane.
    bool use_proxies = false;
};

// With the application's services.
runtime::Task<Result<bool>> run_render_stage(RenderStageInputs inputs);
// With the given ones (tests).
runtime::Task<Result<bool>> run_render_stage_with(RenderStageInputs inputs, RenderServices services);

}  // namespace tavik::commands::metal_preview::program::mlt_path
