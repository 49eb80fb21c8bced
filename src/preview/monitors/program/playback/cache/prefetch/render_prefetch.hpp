#pragma once
// The render-ahead state a playback frame cache shares with its render-ahead
// worker: flags, frame numbers, cost measurements and the GPU-ready queue.
// Every value is its own shared handle, so a later state can take over some
// of them (the decoder progress) while the rest start afresh. Values are
// read with acquire and written with release ordering.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "preview/monitors/program/playback/cache/gpu_ready.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

inline constexpr std::uint32_t kNoFrame = std::numeric_limits<std::uint32_t>::max();

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct RenderPrefetchShared {
    RenderPrefetchShared();  // the initial values and the process-wide GPU-ready queue

    std::shared_ptr<std::atomic<bool>> busy;
    std::shared_ptr<std::atomic<bool>> stop;
    // The cancel flag of the render in flight.
    struct CancelSlot {
        std::mutex mutex;
        bool poisoned = false;  // guarded by mutex; a poisoned slot is left alone
        CancelFlag flag;        // guarded by mutex
    };
    std::shared_ptr<CancelSlot> current_render_cancel;
    std::shared_ptr<std::atomic<std::uint32_t>> requested_frame;
    std::shared_ptr<std::atomic<std::uint32_t>> held_clock_frame;
    std::shared_ptr<std::atomic<std::uint32_t>> last_rendered_frame;
    std::shared_ptr<std::atomic<std::uint64_t>> last_step_cost_ns;
    std::shared_ptr<std::atomic<std::uint64_t>> smoothed_render_cost_ns;
    std::shared_ptr<std::atomic<std::uint32_t>> render_cursor;
    std::shared_ptr<std::atomic<std::uint32_t>> lead_frames;
    std::shared_ptr<GpuReadyQueue> gpu_ready;
};

// The decoder progress of an earlier render prefetch, carried into a new one.
struct DecoderProgress {
    utils::Uuid identity;
    std::shared_ptr<std::atomic<std::uint64_t>> last_step_cost_ns;
    std::shared_ptr<std::atomic<std::uint32_t>> render_cursor;
};

// What a playback frame cache holds; dropping it stops its work.
class RenderPrefetch {
public:
    RenderPrefetch() = default;
    explicit RenderPrefetch(RenderPrefetchShared shared) : shared_(std::move(shared)) {}
    ~RenderPrefetch();
    RenderPrefetch(RenderPrefetch&&) noexcept = default;
    RenderPrefetch& operator=(RenderPrefetch&& other) noexcept;
    RenderPrefetch(const RenderPrefetch&) = delete;
    RenderPrefetch& operator=(const RenderPrefetch&) = delete;

    // New handles on the same values, for the render-ahead worker.
    RenderPrefetchShared worker_state() const { return shared_; }
    const RenderPrefetchShared& shared() const { return shared_; }

    // Shares the progress's last step cost and render cursor when its
    // identity is `identity`; otherwise the progress is dropped.
    void adopt_progress(const utils::Uuid& identity, DecoderProgress progress);
    DecoderProgress progress(const utils::Uuid& identity) const;

    // Marks the render in flight; its flag is set when this prefetch stops.
    void set_current_render(CancelFlag flag);

private:
    // Moved-from handles are empty, so a moved-from prefetch stops nothing.
    void stop();
    RenderPrefetchShared shared_;
};

// The six variant bytes of a playback render: proxy mode, the playback
// marker 1, effects, 0, 0, preview divisor.
std::array<std::uint8_t, 6> playback_variant_bytes(bool proxy, bool effects, std::uint8_t preview_divisor);

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
