#include "state/app/prerender_coverage.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <span>

#include "mlt_engine/frame_cache/disk_handle.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"

namespace tavik::state::app {

bool operator==(const PrerenderPlan& a, const PrerenderPlan& b) {
    return a.key == b.key && a.sequence_version == b.sequence_version && a.generation == b.generation &&
           std::bit_cast<std::uint64_t>(a.duration) == std::bit_cast<std::uint64_t>(b.duration) &&
           a.segment_count == b.segment_count;
}

void MltPrerenderCoverage::set_plan(PrerenderPlan plan) {
    plan_ = std::move(plan);
    ready_.clear();
}

bool MltPrerenderCoverage::mark_ready(const PrerenderPlan& plan, std::size_t index,
                                      std::vector<mlt_engine::MltFrameCacheKey> keys) {
    if (!plan_ || !(*plan_ == plan) || index >= plan_->segment_count) return false;
    ready_.insert_or_assign(index, std::move(keys));
    return true;
}

void MltPrerenderCoverage::clear() {
    plan_.reset();
    ready_.clear();
}

MltPrerenderCoverageSnapshot MltPrerenderCoverage::snapshot(std::uint64_t sequence_version, std::uint64_t generation,
                                                            const mlt_engine::frame_cache::MltFrameDisk& disk) {
    MltPrerenderCoverageSnapshot out;
    if (!plan_) return out;
    const bool stale = sequence_version != plan_->sequence_version || generation != plan_->generation;
    // A segment lasts only while the disk tier still holds every one of its
    // frames; one evicted frame forgets it until it is marked again.
    std::erase_if(ready_, [&](const auto& entry) {
        return !disk.contains_all(std::span<const mlt_engine::MltFrameCacheKey>(entry.second));
    });
    out.segment_count = plan_->segment_count;
    out.segments.reserve(ready_.size());
    for (const auto& [index, keys] : ready_) {
        const double start = static_cast<double>(index) * PRERENDER_SEGMENT_SECONDS;
        out.segments.push_back(
            {index, start, std::min(start + PRERENDER_SEGMENT_SECONDS, plan_->duration), stale});
    }
    return out;
}

MltPrerenderCoverageSnapshot MltPrerenderCoverageStatusReader::read() const {
    for (;;) {
        const std::uint64_t version = sequence_version_->load(std::memory_order_acquire);
        const std::uint64_t generation = generation_->load(std::memory_order_acquire);
        const mlt_engine::frame_cache::MltFrameDisk disk = frame_cache_->lock()->disk();
        MltPrerenderCoverageSnapshot snapshot = coverage_->lock()->snapshot(version, generation, disk);
        if (version == sequence_version_->load(std::memory_order_acquire) &&
            generation == generation_->load(std::memory_order_acquire)) {
            return snapshot;
        }
    }
}

mlt_engine::MltFrameCacheStatus MltFrameCacheStatusReader::read() const {
    for (;;) {
        const std::uint64_t generation = generation_->load(std::memory_order_acquire);
        mlt_engine::MltFrameCacheStatus status;
        std::optional<mlt_engine::frame_cache::MltFrameDisk> disk;
        {
            auto cache = frame_cache_->lock();
            status = cache->memory_status();
            disk.emplace(cache->disk());
        }
        const auto [count, bytes] = disk->status();
        status.disk_count = count;
        status.disk_bytes = bytes;
        if (generation == generation_->load(std::memory_order_acquire)) return status;
    }
}

}  // namespace tavik::state::app
