#pragma once
// Everything program playback needs about one sequence at one graph
// revision, prepared once on a blocking thread and used for every frame of a
// run: the prepared sequence and identity context, the frame grid and output
// size, the graph variant, a descriptor window that turns frame indices into
// frame keys, a disk prefetcher, the render-ahead state, the last presented
// keys, and the identity (revision, cache epoch, start token) that says
// whether it is still current.
//
// One thread owns a cache at a time (the slot, a start, the playback
// thread); only the render-ahead state, the GPU-ready queue and the disk
// prefetch results are shared. Every operation runs on a blocking thread.
//
//   auto cache = PlaybackFrameCache::prepare_inner(app, id, revision, token, effects, false, {.preview_divisor = 1});
//   auto probed = (*cache)->probe_frame(48, 2.0);
//   if (auto gpu = (*cache)->take_gpu_frame(probed->key, 48, true, 47)) … else (*cache)->lookup(app, probed->key);

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "preview/monitors/program/playback/cache/descriptor_window.hpp"
#include "preview/monitors/program/playback/cache/frame_grid_location.hpp"
#include "preview/monitors/program/playback/cache/gpu_ready.hpp"
#include "preview/monitors/program/playback/cache/prefetch/disk_prefetch.hpp"
#include "preview/monitors/program/playback/cache/prefetch/lookahead_request.hpp"
#include "preview/monitors/program/playback/cache/prefetch/render_prefetch.hpp"
#include "preview/monitors/program/playback/cache/slot.hpp"
#include "base/error.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "mlt_engine/frame_cache/memory_tier.hpp"
#include "mlt_engine/frame_cache/render_identity.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::playback::cache {

// Passed unchanged to graph compilation, render requests, frame keys and
// the decoder position record.
struct GraphVariant {
    bool proxy = false;
    bool effects = false;
    std::uint8_t preview_divisor = 1;
    friend bool operator==(const GraphVariant&, const GraphVariant&) = default;
};

struct PrepareFlags {
    std::uint8_t preview_divisor = 1;
    // The program render session must already hold the graph of this revision.
    bool require_program_graph = false;
};

// The memory tier's answer: a hit with the frame, a miss, or busy (the
// memory cache stayed locked for the whole retry time).
struct PlaybackLookup {
    enum class Kind { Hit, Miss, Busy };
    Kind kind = Kind::Miss;
    mlt_engine::frame_cache::SharedFrame frame;
};

// Starts a cache's render-ahead worker and answers its sending half. The
// application manages one (prefetch::install_render_ahead); without it a
// cache renders nothing ahead.
struct LookaheadPlanner;
using LookaheadSpawner =
    std::function<std::expected<prefetch::LookaheadSender, TavikError>(const LookaheadPlanner& planner)>;
struct RenderAheadSpawner {
    LookaheadSpawner spawn;
};

// The copies a render-ahead worker plans with.
struct LookaheadPlanner {
    types::Sequence sequence;
    const mlt_engine::MltRenderIdentityContext* identity = nullptr;  // copied by the spawner
    prefetch::RenderPrefetchShared shared;
    std::optional<std::chrono::steady_clock::time_point> startup;
    utils::Uuid sequence_uuid;
    std::uint64_t revision = 0;
    StartToken start_token = 0;
    std::uint64_t cache_epoch = 0;
    mlt_engine::CacheNamespace probe_context{};
    OutputSize output_size;
    mlt_engine::MltFrameGrid frame_grid;
    GraphVariant variant;
};

// The fields of a cache, as preparation assembles them.
struct PlaybackFrameCacheFields {
    std::string sequence_id;
    utils::Uuid sequence_uuid;
    types::Sequence sequence;
    mlt_engine::MltRenderIdentityContext identity;
    std::uint64_t revision = 0;
    StartToken start_token = 0;
    std::uint64_t cache_epoch = 0;
    mlt_engine::CacheNamespace probe_context{};
    OutputSize output_size;
    mlt_engine::MltFrameGrid frame_grid;
    bool pregrade = false;
    GraphVariant variant;
    prefetch::LookaheadSender lookahead;
    ::tavik::preview::descriptor::DescriptorBuilder builder;
};

class PlaybackFrameCache {
public:
    static constexpr std::size_t kPresentedKeys = 3;
    static constexpr std::chrono::milliseconds kLookupLimit{2};

    // Prepares a cache for `sequence_id` at `revision` under the foreground
    // window; every failure is a PlaybackError naming the failed step.
    static std::expected<std::unique_ptr<PlaybackFrameCache>, TavikError> prepare_inner(
        platform::AppHandle& app, std::string_view sequence_id, std::uint64_t revision, StartToken start_token,
        bool effects, bool pregrade, PrepareFlags flags);

    explicit PlaybackFrameCache(PlaybackFrameCacheFields parts);
    ~PlaybackFrameCache();
    PlaybackFrameCache(const PlaybackFrameCache&) = delete;
    PlaybackFrameCache& operator=(const PlaybackFrameCache&) = delete;

    // Same sequence and revision, still the published start, same epoch.
    bool is_current(platform::AppHandle& app, std::string_view sequence_id, std::uint64_t revision) const;
    bool is_current_with(std::string_view sequence_id, std::uint64_t revision, StartToken published,
                         std::uint64_t domain_generation) const;
    // Same sequence, revision, preview divisor, proxy mode and pre-grade, the
    // same effects unless pre-grade is asked, and the same cache epoch.
    bool is_reusable_for(platform::AppHandle& app, std::string_view sequence_id, std::uint64_t revision,
                         bool effects, bool pregrade, std::uint8_t preview_divisor) const;
    bool is_reusable_with(std::string_view sequence_id, std::uint64_t revision, bool effects, bool pregrade,
                          std::uint8_t preview_divisor, bool proxy_mode, std::uint64_t domain_generation) const;

    // Belongs to a new start from now on: fresh disk and render prefetch
    // (the last step cost carries over); the worker and queue stay.
    void adopt_start(StartToken start_token);
    // Follows a changed preview divisor's output size.
    void refresh_output_size(platform::AppHandle& app);
    // Takes `revision` when the edit left the rendered graph unchanged;
    // false (logged) otherwise. Never fails.
    bool follow_unchanged_edit(platform::AppHandle& app, std::uint64_t revision);

    PlaybackLookup lookup(platform::AppHandle& app, const mlt_engine::MltFrameCacheKey& key);
    // Only through the slot's gate without waiting, so it never blocks the
    // playback thread; older presented frames leave the memory cache.
    void record_presented(platform::AppHandle& app, const mlt_engine::MltFrameCacheKey& key);
    void record_presented_with(PlaybackFrameCacheSlot& slot, const mlt_engine::MltFrameCacheKey& key,
                               const std::function<void(const mlt_engine::MltFrameCacheKey&)>& remove_from_memory);

    std::expected<ProbedFrame, TavikError> probe_frame(
        std::uint32_t frame_index, double seconds,
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    PlaybackProbe probe();

    bool has_gpu_frame(const mlt_engine::MltFrameCacheKey& key, std::uint32_t frame_index) const;
    std::optional<GpuReadyFrame> take_gpu_frame(const mlt_engine::MltFrameCacheKey& key, std::uint32_t frame_index,
                                                bool forward, std::optional<std::uint32_t> last_presented);
    void return_gpu_frame(GpuReadyFrame frame);

    // Asks the render-ahead worker for frames from `frame` on.
    void prefetch_disk(const mlt_engine::MltFrameCacheKey& key, std::uint32_t frame, double seconds, double rate);
    // Whether a start at `frame` can use the decoder where it stands. The
    // GPU-ready queue is pruned for the start before this is asked.
    bool resumes_without_decoder_move(std::uint32_t frame) const;

    const std::string& sequence_id() const { return fields_.sequence_id; }
    const utils::Uuid& sequence_uuid() const { return fields_.sequence_uuid; }
    const types::Sequence& sequence() const { return fields_.sequence; }
    std::uint64_t revision() const { return fields_.revision; }
    StartToken start_token() const { return fields_.start_token; }
    std::uint64_t cache_epoch() const { return fields_.cache_epoch; }
    const mlt_engine::CacheNamespace& probe_context() const { return fields_.probe_context; }
    OutputSize output_size() const { return fields_.output_size; }
    const mlt_engine::MltFrameGrid& frame_grid() const { return fields_.frame_grid; }
    bool pregrade() const { return fields_.pregrade; }
    const GraphVariant& variant() const { return fields_.variant; }
    const std::deque<mlt_engine::MltFrameCacheKey>& presented_keys() const { return presented_keys_; }
    DescriptorWindow& descriptor_window() { return window_; }
    prefetch::DiskPrefetch& disk_prefetch() { return disk_prefetch_; }
    prefetch::RenderPrefetch& render_prefetch() { return render_prefetch_; }
    mlt_engine::MltRenderIdentityContext& identity() { return fields_.identity; }

    // The frame at `seconds` on the cache's grid.
    std::expected<std::uint32_t, TavikError> frame_at(double seconds) const;

    // Follows a new output size: probes, prefetchers and presented frames
    // made at the old size go. Answers false when the size did not change.
    bool apply_output_size(OutputSize size,
                           const std::function<void(const mlt_engine::MltFrameCacheKey&)>& remove_from_memory);

private:
    PlaybackFrameCacheFields fields_;
    DescriptorWindow window_;
    prefetch::DiskPrefetch disk_prefetch_;
    std::deque<mlt_engine::MltFrameCacheKey> presented_keys_;
    prefetch::RenderPrefetch render_prefetch_;
};

}  // namespace tavik::commands::metal_preview::program::playback::cache
