#pragma once
// The single-file fast path of Program scrubbing: where exactly one plain
// media layer is visible, the frame comes straight from the media file
// through the preview core's FFmpeg decoder instead of the MLT graph.
//
//   auto request = decode_request(input, proxy_mode);        // none: not applicable
//   map_decode_time_cached(*request);                        // exact time when the index is known
//   auto decoded = co_await decode_on(scrub_decoder, *request, cancel);
//   … paint; if the frame was only approximate: spawn_exact_pass(std::move(context));
//
// The decoder's time line is the stream's own presentation timestamps, so a
// file whose first frame is not at 0 (an edit list, B-frame delay, an
// offset stream) answers the timeline's source time with another frame.
// The exact pass corrects that: the file's presentation-time index says
// which frame the source time means, and the "origin" (the timestamp of the
// frame the decoder returns for time 0) places the index on the decoder's
// time line. It decodes once more on a second decoder, so a new scrub's
// first decode never queues behind a remap.
//
// Everything the exact pass touches outside this module goes through
// `ExactPassServices`, which the application fills from its state and tests
// fill with their own decoders and painters.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "preview/av_decoder.hpp"
#include "preview/descriptor/frame_descriptor.hpp"
#include "preview/display_color_space.hpp"
#include "preview/gpu/blit_geometry.hpp"
#include "preview/gpu_effects.hpp"
#include "runtime/runtime.hpp"
#include "state/app/playback_domain.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::preview {
class MetalPreviewState;
}
namespace tavik::types {
struct Sequence;
struct MediaItem;
}  // namespace tavik::types
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt::timeline {
struct BgraFrame;
}
namespace tavik::mlt_engine {
class PresentationTimeIndex;
}

namespace tavik::commands::metal_preview::program::scrub_fast {

using Clock = std::chrono::steady_clock;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using SharedBgraFrame = std::shared_ptr<const mlt::timeline::BgraFrame>;
using IndexHandle = std::shared_ptr<const mlt_engine::PresentationTimeIndex>;

// The source label of every frame the exact pass paints.
inline constexpr std::string_view kExactLabel = "avfoundation_exact";

// One decode of the exact path; the exact pass works on its own copy.
struct DecodeRequest {
    std::string path;                      // the media's file, or its proxy's
    std::uint32_t has_effect_stack = 0;    // 1: `effect_stack` holds the layer's enabled effects
    tavik::preview::GpuEffectStack effect_stack;  // meaningful only with the flag
    double decode_time = 0;                // asked of the decoder; replaced by the mapped time
    double source_time = 0;                // the layer's source time; never changed
    double frame_rate = 0;                 // the (proxy-substituted) media's rate
    tavik::preview::gpu::SpatialTransform spatial;
    tavik::preview::DisplayColorSpace display_color_space = tavik::preview::DisplayColorSpace::Rec709;
};

// The parts of the Program scrub input that decide eligibility.
struct ScrubInputView {
    std::span<const tavik::preview::descriptor::DescriptorLayer> layers;
    std::size_t caption_count = 0;
    utils::Uuid sequence_id;
    std::span<const types::Sequence> sequences;
    std::span<const types::MediaItem> media_items;
    double time = 0;  // the timeline time, seconds
};

// ---- eligibility and time mapping ------------------------------------------

// The decode request of a Program scrub input, or none when the exact path
// does not apply. With `proxy_mode` the media item's current proxy is
// decoded when it has one; without, only a proxy received through project
// sync is.
std::optional<DecodeRequest> decode_request(const ScrubInputView& input, bool proxy_mode);

// Whether `rate` counts as a media rate: positive and finite.
bool valid_rate(double rate);

// Position of the last index entry at most `target_ms` (0 before every entry).
std::size_t index_position(std::span<const std::uint32_t> entries, std::uint32_t target_ms);
// Seconds × 1000 rounded half away from zero into 0..=4294967295 (0 for
// NaN and for non-positive values).
std::uint32_t target_milliseconds(double seconds);

// How a decoded frame's delta (decoded minus asked timestamp, seconds) is
// read: approximate frames start (or continue) the exact pass; only
// paintable ones are shown. A delta that is not a number is never paintable.
struct DeltaVerdict {
    bool approximate = false;
    bool paintable = false;
    friend bool operator==(const DeltaVerdict&, const DeltaVerdict&) = default;
};
// The synchronous attempt: on time within (−1 frame, +0.00001 s].
DeltaVerdict sync_delta_verdict(double delta, double rate);
// The exact pass: approximate from one frame early or past +0.00001 s.
DeltaVerdict exact_delta_verdict(double delta, double rate);

// The decoder time a quarter frame inside the frame the source time means.
double mapped_av_time(const mlt_engine::PresentationTimeIndex& index, const DecodeRequest& request, double origin);
// Maps `request` when its file's index and origin are both known already;
// never waits on input or output.
bool map_decode_time_cached(DecodeRequest& request);

// The process-wide origin cache: file path → timestamp of the frame the
// decoder returns for time 0 (at least 0). It only grows.
std::optional<double> av_origin_cached(const std::string& path);
void store_av_origin(const std::string& path, double origin);

// ---- decoding --------------------------------------------------------------

// The presentation-time index of `request`'s file, probed on the blocking
// pool from the moment this is called; awaiting `result()` gives it (none
// when cancelled, failed, or without a probe).
class IndexProbe {
public:
    struct State;
    explicit IndexProbe(std::shared_ptr<State> state) : state_(std::move(state)) {}
    runtime::Task<IndexHandle> result();

private:
    std::shared_ptr<State> state_;
};
// The probe itself, blocking: the cached index, else a scan on `scanner`
// queued on the presentation-index worker at priority 1, waited for until
// cancelled.
IndexHandle probe_index_blocking(const std::shared_ptr<const mlt::MltRuntime>& scanner, const std::string& path,
                                 const CancelFlag& cancel);
// Starts `probe` (tests: a probe that scans nothing; none gives no index).
IndexProbe start_index_probe_with(std::function<IndexHandle(const std::string& path, const CancelFlag& cancel)> probe,
                                  const DecodeRequest& request, CancelFlag cancel);

// One decode on `decoder`'s blocking lock: gives up without decoding when
// the request was superseded while it waited for the lock.
std::expected<tavik::preview::DecodedFrame, std::string> decode_blocking(tavik::preview::AvDecoder& decoder,
                                                                 const DecodeRequest& request,
                                                                 const CancelFlag& cancel);
runtime::Task<std::expected<tavik::preview::DecodedFrame, std::string>> decode_on(state::app::SharedAvDecoder decoder,
                                                                           DecodeRequest request, CancelFlag cancel);

mlt::timeline::BgraFrame bgra_from_decoded(tavik::preview::DecodedFrame decoded, const DecodeRequest& request);

// The presented-frame key of a placeholder.
struct PlaceholderKey {
    utils::Uuid sequence_id;
    std::uint64_t sequence_revision = 0;
    std::uint64_t surface_generation = 0;
    double time = 0;
};
// Publishes the frame for the scopes, unless effects change what shows.
void publish_placeholder(const PlaceholderKey& key, const DecodeRequest& request, SharedBgraFrame frame);

// ---- the exact pass --------------------------------------------------------

// What the MLT scrub path hands to the exact pass, which owns it then.
struct ExactPassContext {
    platform::AppHandle* app = nullptr;
    // The request's window state; none takes the foreground window's.
    std::shared_ptr<state::app::AppState> app_state;
    DecodeRequest request;
    Clock::time_point request_start;
    CancelFlag cancel;
    std::uint64_t request_id = 0;
    std::uint64_t sequence_revision = 0;
    std::uint64_t cache_epoch = 0;
    std::uint64_t paint_token = 0;
    double time = 0;        // the request's timeline time
    double fast_delta = 0;  // decoded minus asked, of the synchronous attempt
    utils::Uuid sequence_id;
    std::uint64_t surface_generation = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    bool proxy_mode = false;
};

// One validated paint of a decoded frame.
struct ExactPaint {
    const mlt::timeline::BgraFrame& frame;
    const DecodeRequest& request;
    double presentation_time = 0;
};

// The exact pass's reach into the application.
struct ExactPassServices {
    state::app::SharedAvDecoder scrub_decoder;  // also probes origins
    state::app::SharedAvDecoder exact_decoder;
    // The cancel flag is clear and the Program scheduler's latest id is the request's.
    std::function<bool()> still_current;
    std::function<IndexHandle(const std::string& path, const CancelFlag& cancel)> probe_index;
    // The latest-confirmed Program paint: painted, or the paint's error.
    std::function<runtime::Task<Result<bool>>(ExactPaint paint)> paint;
    std::function<void(const PlaceholderKey& key, const DecodeRequest& request, SharedBgraFrame frame)> publish;
    // The submission record with the given delta and approximate flag.
    std::function<void(double delta, bool approximate)> record;
};

// The application's services for a context (its state, its scheduler).
std::optional<ExactPassServices> app_exact_pass_services(const ExactPassContext& context);

struct ExactOutcome {
    bool painted = false;
    double timestamp = 0;  // the painted frame's presentation time
};
// One decode on the exact decoder and one validated paint; `phase` is
// "exact" or "exact_remap".
runtime::Task<ExactOutcome> exact_decode_and_paint(const ExactPassContext& context, const ExactPassServices& services,
                                                   const DecodeRequest& request, std::string_view phase);
// The whole pass: first decode, then (with the index) the remap.
runtime::Task<void> run_exact_pass(ExactPassContext context, ExactPassServices services);
// Starts the pass on the run time; nobody waits for it.
void spawn_exact_pass(ExactPassContext context);

// ---- the synchronous attempt -----------------------------------------------

enum class FastOutcome : std::uint8_t {
    Painted,     // answer painted
    NotPainted,  // answer not painted (the follower or the exact pass goes on)
    GoOn,        // the MLT path continues with its lookups and render
};

// What the synchronous attempt needs of one realtime Program request (the
// MLT scrub path's context, see "scrub_fast_attempt.hpp").
struct FastScrubAttempt {
    ExactPassContext exact;  // the request's values, as the exact pass gets them
    ScrubInputView input;
    Clock::time_point lookup_start;
};

// The synchronous attempt's reach into the application.
struct FastAttemptServices {
    state::app::SharedAvDecoder scrub_decoder;
    // Step one, reverse playback: true when the draft follower was armed
    // for the request (it paints, the request answers not painted).
    std::function<bool()> arm_follower;
    std::function<runtime::Task<Result<bool>>(ExactPaint paint)> paint;
    std::function<void(const PlaceholderKey& key, const DecodeRequest& request, SharedBgraFrame frame)> publish;
    std::function<void(std::string_view label, double delta, bool approximate)> record;
    // The paint trace of the request.
    std::function<void()> trace;
    std::function<void(ExactPassContext context)> spawn_exact;
};

// Decodes the single media layer on the scrub decoder and paints it when it
// lies within a frame of the asked time; an approximate frame starts the
// exact pass. Errors: PlaybackError "Program scrub decoder worker failed: {}".
runtime::Task<Result<FastOutcome>> try_present_fast_scrub_with(FastScrubAttempt attempt,
                                                               FastAttemptServices services);

}  // namespace tavik::commands::metal_preview::program::scrub_fast
