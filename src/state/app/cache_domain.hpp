#pragma once
// A window's frame cache domain: its handle on the process-wide MLT frame
// cache, with what belongs to the window alone: the validity counters, the
// hot and durable key registries, the prerender coverage and the playback
// render cancellation.
//
// The rule every producer and consumer relies on: a frame is stored or
// served only while the generation and the sequence version it was made for
// are still the domain's current ones. The domain's four locks
// ("mlt_frame_cache", "mlt_hot_frame_keys", "mlt_durable_frame_keys",
// "mlt_prerender_coverage") are never held two at once, and no file work
// runs under any of them; whatever was read outside a lock is checked again
// once it is retaken.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "state/app/cache_domain_fwd.hpp"
#include "state/app/cache_domain_keys.hpp"
#include "state/app/render_cancellation.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::frame_cache {
enum class DiskPresence;
}

namespace tavik::state::app {

class MltFrameCacheStatusReader;
class MltPrerenderCoverageStatusReader;

struct DurableFrame {
    mlt_engine::MltFrameCacheKey key;
    SharedDurableSnapshot snapshot;
};

class CacheDomain {
public:
    // A domain around `frame_cache`, shared with every other window, with
    // fresh counters, empty registries and coverage, and a new id.
    static CacheDomain new_shared(SharedMltFrameCache frame_cache) { return CacheDomain(std::move(frame_cache)); }
    CacheDomain(const CacheDomain&) = delete;
    CacheDomain& operator=(const CacheDomain&) = delete;
    ~CacheDomain();

    const SharedMltFrameCache& frame_cache() const { return frame_cache_; }
    const SharedPrerenderCoverage& mlt_prerender_coverage() const { return coverage_; }
    PlaybackRenderCancellation& render_cancellation() { return render_cancellation_; }

    // Random (version 4), drawn when the domain is made: the namespace that
    // scopes this domain's non-durable frame keys to one run.
    const utils::Uuid& domain_id() const { return domain_id_; }

    std::uint64_t generation() const { return generation_->load(std::memory_order_acquire); }
    const SharedCounter& shared_generation() const { return generation_; }
    std::uint64_t sequence_version() const { return sequence_version_->load(std::memory_order_acquire); }
    const SharedCounter& shared_sequence_version() const { return sequence_version_; }
    // Disk promotions in flight; a prefetcher raises it only while it is 3
    // or less.
    const std::shared_ptr<std::atomic<std::uint32_t>>& disk_prefetch_inflight() const { return disk_prefetch_inflight_; }

    // A request is current while both counters are still those it was made
    // under.
    bool is_current(std::uint64_t generation, std::uint64_t sequence_version) const;

    // Raises the generation, empties both key registries and returns the new
    // generation. Frames stay in the shared cache: their keys carry the old
    // generation, so this window no longer finds them.
    std::uint64_t invalidate_mlt_frame_cache();
    // Raises the sequence version (one timeline edit), cancels a render-ahead
    // job made for an older version and returns the new version.
    std::uint64_t bump_sequence_version();

    using Key = mlt_engine::MltFrameCacheKey;

    // Memory first, then disk; true when the frame went into memory, whatever
    // the disk write gave.
    bool store_mlt_frame_if_epoch(std::uint64_t generation, std::uint64_t sequence_version, const Key& key,
                                  CachedFrame frame);
    bool store_mlt_frame_memory_if_epoch(std::uint64_t generation, std::uint64_t sequence_version, const Key& key,
                                         CachedFrame frame);
    // False also when the frame-cache lock is busy.
    bool try_store_mlt_frame_memory_if_epoch(std::uint64_t generation, std::uint64_t sequence_version,
                                             const Key& key, CachedFrame frame);
    // Disk first, then memory; true only when stored on disk and in memory.
    bool store_mlt_frame_unless_cancelled(std::uint64_t generation, std::uint64_t sequence_version, const Key& key,
                                          CachedFrame frame, const std::atomic<bool>& cancel);

    // From memory, else from disk; null when stale or absent.
    CachedFrame lookup_mlt_frame_if_generation(std::uint64_t generation, std::uint64_t sequence_version,
                                               const Key& key);
    MemoryLookup try_lookup_mlt_frame_memory(std::uint64_t generation, std::uint64_t sequence_version,
                                             const Key& key);
    // Retries while busy, yielding, until `limit` has passed; the last answer.
    MemoryLookup lookup_mlt_frame_memory_within(std::uint64_t generation, std::uint64_t sequence_version,
                                                const Key& key, std::chrono::steady_clock::duration limit);
    bool try_contains_mlt_frame_memory(std::uint64_t generation, std::uint64_t sequence_version, const Key& key);
    void try_remove_mlt_frame_memory(const Key& key);
    // Replaces the protected set: each key ranked by its position.
    void protect_mlt_frame_memory(const std::vector<Key>& keys);
    bool try_protect_mlt_frame_memory(const std::vector<Key>& keys);
    mlt_engine::frame_cache::DiskPresence try_mlt_frame_on_disk(const Key& key);

    // Loads the frame from disk into memory while the request, the cancel
    // flag (when given) and the playback start all still hold; true when the
    // frame is in memory afterwards. `start_is_latest` answers whether the
    // start the frame is for is still the latest one; it is asked again
    // after every wait.
    bool promote_mlt_frame_from_disk_if_epoch(std::uint64_t generation, std::uint64_t sequence_version,
                                              const Key& key, const CancelFlag& cancel,
                                              const std::function<bool()>& start_is_latest);

    std::optional<Key> registered_mlt_frame_key(const MltHotFrameKey& hot) const;
    void register_mlt_hot_frame_key(const MltHotFrameKey& hot, const Key& key);
    MemoryLookup try_lookup_mlt_hot_frame(const MltHotFrameKey& hot);
    std::optional<DurableFrame> durable_frame(const MltHotFrameKey& hot) const;
    void register_durable_frame(const MltHotFrameKey& hot, const Key& key, SharedDurableSnapshot snapshot);
    // Registry sizes (tests and diagnostics).
    std::size_t hot_key_count() const;
    std::size_t durable_key_count() const;

    MltFrameCacheStatusReader frame_cache_status_reader() const;
    MltPrerenderCoverageStatusReader coverage_status_reader() const;

private:
    explicit CacheDomain(SharedMltFrameCache frame_cache);

    struct Registries;

    SharedPrerenderCoverage coverage_;
    SharedMltFrameCache frame_cache_;
    std::unique_ptr<Registries> registries_;
    SharedCounter generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint32_t>> disk_prefetch_inflight_ =
        std::make_shared<std::atomic<std::uint32_t>>(0);
    SharedCounter sequence_version_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    PlaybackRenderCancellation render_cancellation_{sequence_version_};
    utils::Uuid domain_id_;
};

}  // namespace tavik::state::app
