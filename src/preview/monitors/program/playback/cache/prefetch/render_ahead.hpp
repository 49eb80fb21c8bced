#pragma once
// The render-ahead planner of one prepared playback frame cache. For each
// request of the playback path it first hands the frames just ahead of the
// playhead to the disk prefetcher (protecting them in the shared memory
// cache), then renders the frames ahead that no cache holds, one by one,
// each with its own cancel flag: CPU frames go to the foreground window's
// memory cache, GPU frames to the GPU-ready queue. How far and how much it
// renders follows the frame size, the measured render cost and how often
// the playhead overtakes it. Work is given up as soon as the start it serves
// is no longer current, the cache is stopped or an edit made it stale.
//
// Everything it needs of the application goes through `RenderAheadHost`,
// so tests drive it with scripted renders, probes and clocks.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "preview/monitors/program/playback/cache/prefetch/disk_prefetch.hpp"
#include "preview/monitors/program/playback/cache/prefetch/lookahead_request.hpp"
#include "preview/monitors/program/playback/cache/prefetch/frame_request.hpp"
#include "preview/monitors/program/playback/cache/prefetch/render_prefetch.hpp"
#include "base/error.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "mlt_engine/frame_grid.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

using Key = mlt_engine::MltFrameCacheKey;

inline constexpr std::uint32_t kMaxLookahead = 24;
// Frames waiting in the GPU-ready queue beyond which a batch stops.
inline constexpr std::size_t kMaxGpuReady = 6;
inline constexpr double kCutHorizonSecs = 3.0;
inline constexpr std::chrono::milliseconds kStartupMode{750};
inline constexpr double kSlowRenderMs = 40.0;
inline constexpr std::size_t kGpuLeaseSlots = 8;

// Frames ahead for a w × h output: the window stays near 1 GiB, at most 24.
std::uint32_t lookahead_depth(std::uint32_t width, std::uint32_t height);

// f × den / num.
double grid_frame_time(const mlt_engine::MltFrameGrid& grid, std::uint32_t frame);
// ⌊t × num / den + 0.000001⌋, 0 for negative or non-finite times, clamped to
// the last frame.
std::uint32_t grid_frame_of(const mlt_engine::MltFrameGrid& grid, double seconds);
// f ± i, clamped to the sequence.
std::uint32_t grid_step(const mlt_engine::MltFrameGrid& grid, std::uint32_t frame, std::uint32_t i, bool forward);

// Playback frames per wall second: |rate / (next − time)|, 0 when that is
// not a finite number.
double wall_frame_rate(double rate, double next_frame_time, double time);
// Startup mode: the one frame added per request sits as far ahead as the
// last step cost takes at the wall frame rate, and at least at the cursor.
std::uint32_t startup_budget(std::uint64_t last_step_cost_ns, double wall_fps, std::uint32_t render_cursor,
                             std::uint32_t frame, double rate);
// The distance ahead of the playhead a full-mode target must keep.
std::uint32_t full_mode_lead(std::uint32_t lead_frames, std::uint64_t smoothed_cost_ns, double wall_fps,
                             std::uint32_t budget);
// The filtered render cost after a render of `duration_ns`: a faster render
// is taken at once, a slower one joins at one eighth.
std::uint64_t smoothed_render_cost(std::uint64_t old_ns, std::uint64_t duration_ns);
// Lead frames after a render that the playhead passed by `behind` frames or
// that finished `ahead` frames early.
std::uint32_t adjusted_lead(std::uint32_t lead_frames, std::uint32_t behind, std::uint32_t ahead,
                            std::uint32_t budget);

// What the planner needs of the application.
class RenderAheadHost {
public:
    struct Counters {
        std::uint64_t generation = 0;
        std::uint64_t sequence_version = 0;
    };

    virtual ~RenderAheadHost() = default;

    // The playback frame-cache slot.
    virtual StartToken latest_token() = 0;
    virtual StartToken published_token() = 0;
    // `f` under the start gate while `token` is the latest: never waiting
    // (false when the gate is busy), or blocking.
    virtual bool try_with_latest_start(StartToken token, const std::function<void()>& f) = 0;
    virtual bool with_latest_start_blocking(StartToken token, const std::function<void()>& f) = 0;

    // The key of a frame, described with the planner's own descriptor window.
    virtual std::expected<Key, TavikError> probe(std::uint64_t revision, OutputSize size, std::uint32_t frame,
                                                 double seconds) = 0;
    virtual void clear_probes() = 0;

    // The foreground window's frame cache domain; none without a window.
    virtual std::optional<Counters> domain_counters() = 0;
    virtual bool try_protect(const std::vector<Key>& keys) = 0;
    virtual bool try_contains(std::uint64_t epoch, std::uint64_t revision, const Key& key) = 0;
    virtual bool store(std::uint64_t epoch, std::uint64_t revision, const Key& key,
                       mlt_engine::frame_cache::SharedFrame frame) = 0;
    // A copy of the on-disk cache handle: whether it holds a key.
    virtual std::function<bool(const Key&)> disk_snapshot() = 0;
    // Registers the render with the playback render cancellation; the
    // registration lasts as long as the answer.
    virtual std::shared_ptr<void> register_render(std::uint64_t revision, CancelFlag flag) = 0;
    virtual void schedule_disk(DiskPrefetch& disk, const Key& key, std::uint64_t epoch, std::uint64_t revision,
                               StartToken token) = 0;

    // None when the preview has no GPU presentation (always, on this
    // platform).
    virtual std::optional<preview::GpuPresentLease> acquire_lease(std::uint32_t width, std::uint32_t height) = 0;
    virtual std::expected<ReadyFrame, mlt_engine::session::MltSessionError> render(
        const PlaybackFrameRequest& request, std::optional<preview::GpuPresentLease> lease) = 0;
    // The first video cut after `seconds`.
    virtual std::optional<double> next_video_cut(double seconds) = 0;

    virtual std::chrono::steady_clock::time_point now() = 0;
};

struct RenderAheadConfig {
    utils::Uuid sequence_uuid;
    std::uint64_t revision = 0;
    StartToken start_token = 0;
    std::uint64_t cache_epoch = 0;
    OutputSize output_size;
    mlt_engine::MltFrameGrid frame_grid;
    GraphVariant variant;
    // Set when the playback thread prepared the cache itself.
    std::optional<std::chrono::steady_clock::time_point> startup;
};

// One frame chosen for rendering.
struct RenderTarget {
    double time = 0;
    std::uint32_t frame = 0;
    Key key;
    bool cut = false;  // the appended cut frame
};

class RenderAheadPlanner {
public:
    RenderAheadPlanner(RenderAheadConfig config, RenderPrefetchShared shared, std::unique_ptr<RenderAheadHost> host);

    // One request taken from the channel (on the worker thread).
    void handle(LookaheadRequest request);
    void prefetch_disk(const Key& key, std::uint32_t frame, double time, double rate);
    void schedule_render_ahead(const Key& key, std::uint32_t frame, double time, double rate);

    const RenderAheadConfig& config() const { return config_; }
    const RenderPrefetchShared& shared() const { return shared_; }
    DiskPrefetch& disk_prefetch() { return disk_; }
    RenderAheadHost& host() { return *host_; }

private:
    struct Batch;
    bool is_current();
    void prune_gpu_ready(std::uint32_t frame, bool forward, std::optional<std::uint32_t> cut_frame);
    void render_batch(Batch& batch);
    // False when the batch ends.
    bool render_target(Batch& batch, const RenderTarget& target);

    RenderAheadConfig config_;
    RenderPrefetchShared shared_;
    std::unique_ptr<RenderAheadHost> host_;
    DiskPrefetch disk_;
    bool presented_ = false;
};

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
