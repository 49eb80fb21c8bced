#include "preview/monitors/program/playback/cache/gpu_ready.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

void GpuReadyQueue::push_back(GpuReadyFrame frame) {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
}

void GpuReadyQueue::return_frame(GpuReadyFrame frame) {
    std::lock_guard lock(mutex_);
    frames_.push_front(std::move(frame));
}

bool GpuReadyQueue::has_frame(const mlt_engine::MltFrameCacheKey& key, std::uint32_t frame_index) {
    std::lock_guard lock(mutex_);
    for (const GpuReadyFrame& frame : frames_) {
        if (frame.frame_index == frame_index && frame.key == key) return true;
    }
    return false;
}

std::optional<GpuReadyFrame> GpuReadyQueue::take_frame(const mlt_engine::MltFrameCacheKey& key,
                                                       std::uint32_t frame_index, bool forward,
                                                       std::optional<std::uint32_t> last_presented) {
    // Frames that leave the queue are dropped after the lock, so their
    // leases are freed without holding it.
    std::deque<GpuReadyFrame> dropped;
    std::optional<GpuReadyFrame> late;
    std::optional<GpuReadyFrame> exact;
    {
        std::lock_guard lock(mutex_);
        if (last_presented) {
            const std::uint32_t p = *last_presented;
            auto between = [&](std::uint32_t index) {
                return forward ? (p < index && index < frame_index) : (frame_index < index && index < p);
            };
            std::optional<std::size_t> best;
            for (std::size_t i = 0; i < frames_.size(); ++i) {
                const std::uint32_t index = frames_[i].frame_index;
                if (!between(index)) continue;
                // Nearest the target; among equal indices the one nearest the back.
                if (!best || (forward ? index >= frames_[*best].frame_index : index <= frames_[*best].frame_index)) {
                    best = i;
                }
            }
            if (best) {
                late = std::move(frames_[*best]);
                frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(*best));
            }
        }
        std::deque<GpuReadyFrame> kept;
        for (GpuReadyFrame& frame : frames_) {
            const bool behind = forward ? frame.frame_index < frame_index : frame.frame_index > frame_index;
            (behind ? dropped : kept).push_back(std::move(frame));
        }
        frames_ = std::move(kept);
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
            if (it->frame_index == frame_index && it->key == key) {
                exact = std::move(*it);
                frames_.erase(it);
                break;
            }
        }
    }
    if (exact) return exact;  // the late frame, if any, is dropped with its lease
    return late;
}

std::set<std::uint32_t> GpuReadyQueue::frame_indices() {
    std::lock_guard lock(mutex_);
    std::set<std::uint32_t> out;
    for (const GpuReadyFrame& frame : frames_) out.insert(frame.frame_index);
    return out;
}

std::size_t GpuReadyQueue::size() {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

void GpuReadyQueue::clear() {
    std::deque<GpuReadyFrame> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(frames_);
}

void GpuReadyQueue::with_frames(const std::function<void(std::deque<GpuReadyFrame>&)>& f) {
    std::lock_guard lock(mutex_);
    f(frames_);
}

std::shared_ptr<GpuReadyQueue> shared_gpu_ready() {
    static const std::shared_ptr<GpuReadyQueue> queue = std::make_shared<GpuReadyQueue>();
    return queue;
}

}  // namespace tavik::commands::metal_preview::program::playback::cache
