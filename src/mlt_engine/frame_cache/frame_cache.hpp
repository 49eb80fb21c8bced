#pragma once
// The MLT frame cache: rendered frames by key, in memory up to a budget and
// on disk under the frame root. One per process, shared by every window
// behind the "mlt_frame_cache" lock; every operation here runs under that
// lock and does no file work. Disk work goes through a copy of `disk()`
// taken out of the lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mlt_engine/frame_cache/disk_handle.hpp"
#include "mlt_engine/frame_cache/memory_tier.hpp"

namespace tavik::mlt_engine {

class MltFrameCache {
public:
    using Frame = frame_cache::SharedFrame;
    using BgraFrame = frame_cache::MltFrameDisk::BgraFrame;
    using DiskLoad = std::expected<std::optional<BgraFrame>, frame_cache::FrameIoError>;

    MltFrameCache(std::filesystem::path frame_root, std::uint64_t memory_budget, std::uint64_t disk_quota);
    MltFrameCache(const MltFrameCache&) = delete;
    MltFrameCache& operator=(const MltFrameCache&) = delete;

    // Removes the frame caches that other application versions left beside
    // `frame_root`, and logs how many files went. Never fails.
    static std::size_t prune_other_versions(const std::filesystem::path& frame_root);

    Frame lookup_memory(const MltFrameCacheKey& key);
    void insert_memory(const MltFrameCacheKey& key, Frame frame);
    void evict_memory();
    // Drops every frame and resets the counters; the clock and the disk tier
    // stay as they are.
    void clear_memory();
    // Installs what a disk load gave: a frame goes into memory.
    Frame install_disk_result(const MltFrameCacheKey& key, DiskLoad result, bool count_miss);

    // Ranks for playback: a key's 0-based position in `keys`; a smaller rank
    // is kept longer. Replaces the previous ranks.
    void protect(const std::vector<MltFrameCacheKey>& keys);
    // A pinned entry is never evicted: it brackets the disk write of a
    // frame that was just inserted.
    void pin(const MltFrameCacheKey& key) { pinned_.insert(key); }
    void unpin(const MltFrameCacheKey& key) { pinned_.erase(key); }
    void remove(const MltFrameCacheKey& key);
    bool contains(const MltFrameCacheKey& key) const { return entries_.contains(key); }
    // Every store path advances the clock right before inserting, so each
    // stored frame gets a fresh stamp.
    void advance_tick() { ++tick_; }

    // The memory figures of the status; the disk figures come from the disk
    // tier, read outside this lock.
    MltFrameCacheStatus memory_status() const;

    std::size_t memory_frames() const { return entries_.size(); }
    std::uint64_t memory_used() const { return memory_bytes_; }
    std::uint64_t memory_budget() const { return memory_budget_; }
    std::uint64_t tick() const { return tick_; }
    const frame_cache::MltFrameDisk& disk() const { return disk_; }
    frame_cache::MltFrameDisk& disk() { return disk_; }

private:
    std::unordered_map<MltFrameCacheKey, frame_cache::MemoryEntry, frame_cache::KeyHash> entries_;
    std::unordered_map<MltFrameCacheKey, std::uint64_t, frame_cache::KeyHash> protected_ranks_;
    std::unordered_set<MltFrameCacheKey, frame_cache::KeyHash> pinned_;
    std::uint64_t memory_bytes_ = 0;
    std::uint64_t memory_budget_ = 0;
    std::uint64_t tick_ = 0;
    std::uint64_t memory_hits_ = 0;
    std::uint64_t disk_hits_ = 0;
    std::uint64_t misses_ = 0;
    frame_cache::MltFrameDisk disk_;
};

}  // namespace tavik::mlt_engine
