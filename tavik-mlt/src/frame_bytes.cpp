#include "tavik-mlt/frame_bytes.hpp"

#include <numeric>

namespace tavik::mlt {

struct FrameBytes::PoolState {
    mutable std::mutex lock;
    std::vector<std::vector<std::uint8_t>> idle;
};

FrameBytes& FrameBytes::operator=(FrameBytes&& other) noexcept {
    if (this != &other) {
        give_back();
        buffer_ = std::move(other.buffer_);
        pool_ = std::move(other.pool_);
    }
    return *this;
}

FrameBytes::~FrameBytes() { give_back(); }

void FrameBytes::give_back() {
    const auto pool = pool_.lock();
    pool_.reset();
    if (!pool || buffer_.capacity() == 0) return;
    // The bytes stay, so a writer of the whole buffer need not zero it
    // again (take_for_overwrite); take() empties it.
    std::vector<std::uint8_t> buffer = std::move(buffer_);
    const std::lock_guard guard(pool->lock);
    std::size_t held = 0;
    for (const auto& idle : pool->idle) held += idle.capacity();
    if (pool->idle.size() + 1 <= FrameBufferPool::kMaxIdleBuffers &&
        held + buffer.capacity() <= FrameBufferPool::kMaxIdleBytes) {
        pool->idle.push_back(std::move(buffer));
    }
}

FrameBufferPool::FrameBufferPool() : state_(std::make_shared<FrameBytes::PoolState>()) {}

FrameBytes FrameBufferPool::take(std::size_t length) {
    FrameBytes taken = take_for_overwrite_unsized(length);
    taken.buffer_.clear();
    return taken;
}

FrameBytes FrameBufferPool::take_for_overwrite(std::size_t length) {
    FrameBytes taken = take_for_overwrite_unsized(length);
    taken.buffer_.resize(length);
    return taken;
}

FrameBytes FrameBufferPool::take_for_overwrite_unsized(std::size_t length) {
    std::vector<std::uint8_t> chosen;
    {
        const std::lock_guard guard(state_->lock);
        auto& idle = state_->idle;
        std::size_t best = idle.size();
        for (std::size_t i = 0; i < idle.size(); ++i) {
            if (idle[i].capacity() >= length &&
                (best == idle.size() || idle[i].capacity() < idle[best].capacity())) {
                best = i;
            }
        }
        if (best != idle.size()) {
            chosen = std::move(idle[best]);
            if (best + 1 != idle.size()) idle[best] = std::move(idle.back());
            idle.pop_back();
        } else {
            idle.clear();
        }
    }
    if (chosen.capacity() < length) chosen.reserve(length);
    return FrameBytes(std::move(chosen), state_);
}

std::size_t FrameBufferPool::idle_count() const {
    const std::lock_guard guard(state_->lock);
    return state_->idle.size();
}

std::size_t FrameBufferPool::idle_capacity() const {
    const std::lock_guard guard(state_->lock);
    return std::accumulate(state_->idle.begin(), state_->idle.end(), std::size_t{0},
                           [](std::size_t sum, const auto& b) { return sum + b.capacity(); });
}

}  // namespace tavik::mlt
