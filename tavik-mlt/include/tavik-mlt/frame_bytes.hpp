#pragma once
// Pixel buffers of rendered frames, recycled through one pool per compiled
// timeline so that a preview does not allocate a large buffer per frame. A
// frame's bytes return to their pool when dropped, or are freed when the
// pool is gone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tavik::mlt {

class FrameBufferPool;

class FrameBytes {
public:
    FrameBytes() = default;
    FrameBytes(FrameBytes&&) noexcept = default;
    FrameBytes& operator=(FrameBytes&& other) noexcept;
    FrameBytes(const FrameBytes&) = delete;
    FrameBytes& operator=(const FrameBytes&) = delete;
    ~FrameBytes();

    // The bytes written so far.
    std::span<const std::uint8_t> bytes() const { return buffer_; }
    std::size_t size() const { return buffer_.size(); }
    std::size_t capacity() const { return buffer_.capacity(); }
    // The buffer to fill; its capacity was sized by the pool.
    std::vector<std::uint8_t>& buffer() { return buffer_; }

private:
    friend class FrameBufferPool;
    struct PoolState;
    FrameBytes(std::vector<std::uint8_t> buffer, std::weak_ptr<PoolState> pool)
        : buffer_(std::move(buffer)), pool_(std::move(pool)) {}
    void give_back();

    std::vector<std::uint8_t> buffer_;
    std::weak_ptr<PoolState> pool_;
};

// A shared, locked list of idle buffers: at most 3, at most 32 MiB of
// capacity in all. Copies share one pool.
class FrameBufferPool {
public:
    static constexpr std::size_t kMaxIdleBuffers = 3;
    static constexpr std::size_t kMaxIdleBytes = 33554432;

    FrameBufferPool();

    // An empty buffer whose capacity is at least `length`: the smallest idle
    // one that fits, else a new one of exactly `length` (the idle ones are
    // freed then, since none was large enough).
    FrameBytes take(std::size_t length);
    // A buffer of exactly `length` bytes for a writer that writes every one
    // of them: a recycled buffer keeps the bytes of its last frame instead of
    // being zeroed first (8 MB of stores per 1080p frame). Only the part
    // beyond what the buffer held before is zeroed.
    FrameBytes take_for_overwrite(std::size_t length);

    std::size_t idle_count() const;
    std::size_t idle_capacity() const;

private:
    // The chosen buffer as it was given back, its capacity at least `length`.
    FrameBytes take_for_overwrite_unsized(std::size_t length);

    std::shared_ptr<FrameBytes::PoolState> state_;
};

}  // namespace tavik::mlt
