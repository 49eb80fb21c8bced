// The memory-tier operations of MltFrameCache.
#include "mlt_engine/frame_cache/memory_tier.hpp"

#include "mlt_engine/frame_cache/frame_cache.hpp"
#include <optional>

#include "utils/log.hpp"

namespace tavik::mlt_engine {

using frame_cache::saturating_add;
using frame_cache::saturating_sub;

namespace {
constexpr std::string_view kLogTarget = "tavik::mlt_engine::frame_cache";
constexpr std::uint64_t kMax = ~std::uint64_t{0};

void bump(std::uint64_t& counter) {
    if (counter != kMax) ++counter;
}
}  // namespace

MltFrameCache::Frame MltFrameCache::lookup_memory(const MltFrameCacheKey& key) {
    ++tick_;
    const auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    it->second.last_used = tick_;
    bump(memory_hits_);
    return it->second.frame;
}

void MltFrameCache::insert_memory(const MltFrameCacheKey& key, Frame frame) {
    if (!frame) return;
    const std::uint64_t bytes = frame->bytes.size();
    if (const auto it = entries_.find(key); it != entries_.end()) {
        memory_bytes_ = saturating_sub(memory_bytes_, it->second.bytes);
        entries_.erase(it);
    }
    memory_bytes_ = saturating_add(memory_bytes_, bytes);
    entries_.emplace(key, frame_cache::MemoryEntry{std::move(frame), bytes, tick_});
    evict_memory();
}

void MltFrameCache::evict_memory() {
    while (memory_bytes_ > memory_budget_ && !entries_.empty()) {
        // The victim: unprotected before protected, then the greater rank,
        // then the least recently used.
        auto victim = entries_.end();
        std::optional<std::uint64_t> victim_rank;
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (pinned_.contains(it->first)) continue;
            const auto ranked = protected_ranks_.find(it->first);
            const std::optional<std::uint64_t> rank =
                ranked == protected_ranks_.end() ? std::nullopt : std::optional(ranked->second);
            if (victim == entries_.end()) {
                victim = it;
                victim_rank = rank;
                continue;
            }
            bool better = false;
            if (rank.has_value() != victim_rank.has_value()) {
                better = !rank.has_value();
            } else if (rank && *rank != *victim_rank) {
                better = *rank > *victim_rank;
            } else {
                better = it->second.last_used < victim->second.last_used;
            }
            if (better) {
                victim = it;
                victim_rank = rank;
            }
        }
        if (victim == entries_.end()) return;  // every entry is pinned
        memory_bytes_ = saturating_sub(memory_bytes_, victim->second.bytes);
        entries_.erase(victim);
    }
}

void MltFrameCache::clear_memory() {
    entries_.clear();
    memory_bytes_ = 0;
    memory_hits_ = 0;
    disk_hits_ = 0;
    misses_ = 0;
    protected_ranks_.clear();
    pinned_.clear();
}

MltFrameCache::Frame MltFrameCache::install_disk_result(const MltFrameCacheKey& key, DiskLoad result,
                                                        bool count_miss) {
    if (!result) {
        log::warn(kLogTarget, "discarding unreadable MLT frame cache entry", {{"error", result.error().message}});
        if (count_miss) bump(misses_);
        return nullptr;
    }
    if (!*result) {
        if (count_miss) bump(misses_);
        return nullptr;
    }
    bump(disk_hits_);
    auto frame = std::make_shared<const BgraFrame>(std::move(**result));
    insert_memory(key, frame);
    return frame;
}

void MltFrameCache::protect(const std::vector<MltFrameCacheKey>& keys) {
    protected_ranks_.clear();
    for (std::uint64_t rank = 0; rank < keys.size(); ++rank) protected_ranks_[keys[rank]] = rank;
    evict_memory();
}

void MltFrameCache::remove(const MltFrameCacheKey& key) {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return;
    memory_bytes_ = saturating_sub(memory_bytes_, it->second.bytes);
    entries_.erase(it);
}

MltFrameCacheStatus MltFrameCache::memory_status() const {
    MltFrameCacheStatus status;
    status.memory_count = entries_.size();
    status.memory_bytes = memory_bytes_;
    status.memory_hits = memory_hits_;
    status.disk_hits = disk_hits_;
    status.misses = misses_;
    return status;
}

}  // namespace tavik::mlt_engine
