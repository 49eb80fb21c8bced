#pragma once
// The small pieces every Program scrub path shares: the request the
// `metal_scrub` command hands on, the cache stamp pair that keeps a request
// from reading or writing frames of an older project state, the scrub
// descriptor built before a request is submitted, the input the frame key
// and the fast paths are built from, the labels of the ways a frame can
// take, and the paint trace and submission record written after each scrub.
//
//   auto described = scrub_descriptor_for(project, id, revision, effects, false, t);
//   CacheStampPair stamp = read_cache_stamp(state.cache);
//   ... submit, look up, render, paint ...
//   record_scrub_submit_with_pts(state, path_label::kMltRender, started, std::nullopt, false, t);

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "preview/descriptor/frame_descriptor.hpp"
#include "preview/scheduler_types.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
class CacheDomain;
}  // namespace tavik::state::app
namespace tavik::preview {
class MetalPreviewState;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::metal_preview::program::mlt_path {

// The two counters a Program request is bound to, read once when it starts:
// the cache domain's epoch and the sequence revision. A lookup, store or
// paint made for the request is refused once either has moved on.
struct CacheStampPair {
    std::uint64_t cache_epoch = 0;
    std::uint64_t sequence_revision = 0;
    friend bool operator==(const CacheStampPair&, const CacheStampPair&) = default;
};

// Both counters, each read with acquire ordering.
CacheStampPair read_cache_stamp(const state::app::CacheDomain& cache);

// One `metal_scrub` request as the command hands it to the MLT path, which
// answers whether it painted.
struct ProgramScrubRequest {
    // The page's order of the request; none for requests without one.
    std::optional<tavik::preview::DispatchStamp> dispatch_stamp;
    platform::AppHandle* app = nullptr;
    // The calling window's state and the monitors' state.
    std::shared_ptr<state::app::AppState> app_state;
    std::shared_ptr<tavik::preview::MetalPreviewState> preview;
    std::string sequence_id;
    double time = 0;
    bool preview_effects = true;
    // Not a realtime drag: the request wants the exact frame.
    bool settled = false;
    bool motion = false;
    bool composite = false;
    bool pregrade = false;
    // 1 to 8: the output divisor of the motion graph.
    std::uint8_t motion_divisor = 1;
};

// The ways a Program frame can reach the monitor, as recorded in the
// performance samples ("program.scrub_submit.{label}").
namespace path_label {
inline constexpr std::string_view kBlack = "black";
inline constexpr std::string_view kMltHot = "mlt_hot";
inline constexpr std::string_view kMltDurable = "mlt_durable";
inline constexpr std::string_view kMltPrecomputed = "mlt_precomputed";
inline constexpr std::string_view kMltCache = "mlt_cache";
inline constexpr std::string_view kMltRender = "mlt_render";
inline constexpr std::string_view kMltRenderGpu = "mlt_render_gpu";
inline constexpr std::string_view kAvfoundationSync = "avfoundation_sync";
inline constexpr std::string_view kAvfoundationFullres = "avfoundation_fullres";
inline constexpr std::string_view kAvfoundationExact = "avfoundation_exact";
}  // namespace path_label

// A request's frame described at its snapped time, with the project copies
// it was described against.
struct ScrubDescriptor {
    tavik::preview::descriptor::FrameDescriptor descriptor;
    // The sequence described (its pre-graded copy with pre-grade), and the
    // sequences and media items the descriptor was built against.
    types::Sequence sequence;
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media_items;
    // The snapped frame time, or the requested time past the end.
    double frame_time = 0;
    bool past_end = false;
    // The frame's index on the sequence grid; none past the end.
    std::optional<std::uint32_t> frame_index;
};

// Reads the project only; call it under the project read lock and release
// the lock right after. Errors are `PlaybackError`: "invalid sequence_id: …",
// "sequence … not found", "MLT scrub descriptor build failed: …".
Result<ScrubDescriptor> scrub_descriptor_for(const types::ProjectState& project, std::string_view sequence_id,
                                             std::uint64_t sequence_revision, bool preview_effects, bool pregrade,
                                             double time);

// What the frame key, the motion warm-up, the exact decode and the draft
// follower are built from, made once when a request is submitted.
struct FrameCacheKeyInput {
    tavik::preview::descriptor::FrameDescriptor descriptor;
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media_items;
    // The cache domain's instance id, and the cache epoch as the key stamp.
    std::array<std::uint8_t, 16> key_namespace{};
    std::uint64_t key_stamp = 0;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    double frame_time = 0;
    // The proxy mode (true on the motion lane) and preview effects.
    bool use_proxies = false;
    bool preview_effects = true;
};

// A descriptor side as frames are rendered and keyed: rounded down to even,
// and 1 for 0 or 1.
std::uint32_t scrub_output_side(std::uint32_t side);

// The scrub input of a described request against `cache` (its instance id
// as namespace, `stamp`'s epoch as key stamp), sized by the descriptor's
// canvas.
FrameCacheKeyInput frame_cache_key_input(const ScrubDescriptor& described, const state::app::CacheDomain& cache,
                                         const CacheStampPair& stamp, bool use_proxies, bool preview_effects);

// With the paint trace on ("TAVIK_DIAG_PAINT"), one line on standard error:
// "[metal_scrub] t=…s lookup=…ms render=…ms total=…ms".
void trace_metal_scrub(std::chrono::steady_clock::time_point request_start,
                       std::chrono::steady_clock::time_point lookup_start, double time);
// The line itself, measured at `now` (tests read it).
std::string metal_scrub_trace_line(std::chrono::steady_clock::time_point request_start,
                                   std::chrono::steady_clock::time_point lookup_start,
                                   std::chrono::steady_clock::time_point now, double time);

// The samples of one submitted scrub, and the window's last Program scrub
// for the performance report. Never fails.
void record_scrub_submit_with_pts(state::app::AppState& state, std::string_view path_label,
                                  std::chrono::steady_clock::time_point request_start,
                                  std::optional<double> pts_delta_secs, bool approximate, double time);

}  // namespace tavik::commands::metal_preview::program::mlt_path
