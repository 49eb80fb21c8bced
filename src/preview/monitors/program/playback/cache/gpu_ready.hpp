#pragma once
// Frames rendered ahead on the GPU and waiting to be presented. One queue
// serves the whole process, so frames outlive the playback frame cache that
// rendered them and can serve the next start. Every render prefetch holds a
// handle on it.
//
//   auto queue = shared_gpu_ready();
//   queue->push_back(std::move(frame));                       // the render-ahead worker
//   auto frame = queue->take_frame(key, 14, true, 10);        // the playback thread

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "preview/gpu_present_pool.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

// Two values that come with a rendered texture and, with the key and the
// frame index, tell one render from another.
struct GpuRenderIdentity {
    std::int64_t time_value = 0;
    std::uint64_t signal_value = 0;
    friend bool operator==(const GpuRenderIdentity&, const GpuRenderIdentity&) = default;
};

struct GpuReadyFrame {
    mlt_engine::MltFrameCacheKey key;
    std::uint32_t frame_index = 0;
    // Holds the texture; dropping the frame frees its present slot.
    std::unique_ptr<preview::GpuPresentLease> lease;
    GpuRenderIdentity identity;
};

class GpuReadyQueue {
public:
    // The name the scrub diagnostics measure the queue's mutex under.
    static constexpr const char* kLockName = "gpu_ready_lock";

    void push_back(GpuReadyFrame frame);
    // Back at the front: it is the next to be found.
    void return_frame(GpuReadyFrame frame);

    // A queued frame with this key and frame index.
    bool has_frame(const mlt_engine::MltFrameCacheKey& key, std::uint32_t frame_index);

    // The frame for `frame_index` moving `forward` from the last presented
    // frame: the exact frame when it is queued, else the newest late frame
    // between the last presented frame and the target. Every frame behind
    // the target leaves the queue (dropping their leases).
    std::optional<GpuReadyFrame> take_frame(const mlt_engine::MltFrameCacheKey& key, std::uint32_t frame_index,
                                            bool forward, std::optional<std::uint32_t> last_presented);

    std::set<std::uint32_t> frame_indices();
    std::size_t size();
    void clear();

    // Runs `f` on the queue under its mutex (pruning, diagnostics).
    void with_frames(const std::function<void(std::deque<GpuReadyFrame>&)>& f);

private:
    // A holder that failed leaves the frames in a usable state (each
    // operation is a single container change), so there is no poisoning.
    std::mutex mutex_;
    std::deque<GpuReadyFrame> frames_;  // guarded by mutex_
};

// The process-wide queue, created on first use.
std::shared_ptr<GpuReadyQueue> shared_gpu_ready();

}  // namespace tavik::commands::metal_preview::program::playback::cache
