#pragma once
// The process-wide memory of recent program scrub pictures, bounded by
// bytes, least recently used first. It also carries the request generation
// and the prefetch token through which a newer scrub request stops the
// prefetch an older one started.
//
//   ring.get(key)              a hit moves to the back and shares its pixels
//   ring.put(key, frame)       replaces the same key, then evicts from the front
//   ring.generation.fetch_add(1); ring.abort_prefetch();   (every request)
//   auto token = ring.begin_prefetch();                    (a prefetch)

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "preview/scrub/scrub_hot_frame.hpp"

namespace tavik::commands::scrub_hot_ring {

using scrub::HotFrame;
using scrub::ScrubHotKey;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// 96 MiB: 48 pictures of 960 × 540 or 12 of 1920 × 1080.
inline constexpr std::uint64_t kScrubHotRingBytes = 100663296;

class ScrubHotRing {
public:
    explicit ScrubHotRing(std::uint64_t max_bytes = kScrubHotRingBytes) : max_bytes_(max_bytes) {}
    ScrubHotRing(const ScrubHotRing&) = delete;
    ScrubHotRing& operator=(const ScrubHotRing&) = delete;

    std::optional<HotFrame> get(const ScrubHotKey& key);
    // The newest picture always stays, even one larger than the budget.
    void put(const ScrubHotKey& key, HotFrame frame);
    bool contains(const ScrubHotKey& key) const;
    // Drops every picture, stops the running prefetch and advances the
    // generation.
    void clear();

    // A fresh token, recorded as the running prefetch's (the one it
    // replaces is dropped without being raised).
    CancelFlag begin_prefetch();
    // Raises the recorded token, if any, and forgets it.
    void abort_prefetch();

    std::uint64_t bytes() const;
    std::size_t size() const;
    std::uint64_t max_bytes() const { return max_bytes_; }

    // Advanced by every scrub request and by clear; read with acquire.
    std::atomic<std::uint64_t> generation{0};

private:
    struct Entry {
        ScrubHotKey key;
        HotFrame frame;
    };

    // Never held together with prefetch_mutex_.
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;  // guarded by mutex_; front = least recently used
    std::uint64_t bytes_ = 0;    // guarded by mutex_
    const std::uint64_t max_bytes_;

    std::mutex prefetch_mutex_;
    CancelFlag prefetch_token_;  // guarded by prefetch_mutex_
};

}  // namespace tavik::commands::scrub_hot_ring
