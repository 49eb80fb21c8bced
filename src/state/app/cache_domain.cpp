#include "state/app/cache_domain.hpp"

#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "mlt_engine/frame_cache/disk_handle.hpp"
#include "mlt_engine/frame_cache/durable_identity.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "preview/scrub_diag.hpp"
#include "state/app/prerender_coverage.hpp"
#include "utils/lock_ext.hpp"
#include "utils/log.hpp"

namespace tavik::state::app {

namespace {

constexpr std::string_view kLogTarget = "tavik::state::app::cache_domain";

using Clock = std::chrono::steady_clock;
using mlt_engine::frame_cache::DiskPresence;
using mlt_engine::frame_cache::MltFrameDisk;

void warn_disk_store(const mlt_engine::frame_cache::FrameIoError& error) {
    log::warn(kLogTarget, "failed to store MLT frame disk cache entry", {{"error", error.message}});
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Makes room for one more key in a registry at its limit: first every entry
// made under other counters than the new key's, then, if still full, one
// arbitrary entry. `removed` collects what goes, so the caller can drop it
// after releasing the lock.
template <class Map, class Removed>
void prune_for(Map& map, const MltHotFrameKey& incoming, Removed&& removed) {
    if (map.size() < MLT_FRAME_KEY_REGISTRY_LIMIT || map.contains(incoming)) return;
    for (auto it = map.begin(); it != map.end();) {
        if (it->first.generation != incoming.generation || it->first.sequence_version != incoming.sequence_version) {
            removed(std::move(it->second));
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    if (map.size() >= MLT_FRAME_KEY_REGISTRY_LIMIT) {
        const auto first = map.begin();
        removed(std::move(first->second));
        map.erase(first);
    }
}

}  // namespace

struct CacheDomain::Registries {
    mutable utils::NamedMutex hot_mutex{"mlt_hot_frame_keys"};
    std::unordered_map<MltHotFrameKey, Key, MltHotFrameKeyHash> hot;  // guarded by hot_mutex
    mutable utils::NamedMutex durable_mutex{"mlt_durable_frame_keys"};
    std::unordered_map<MltHotFrameKey, DurableFrame, MltHotFrameKeyHash> durable;  // guarded by durable_mutex
};

CacheDomain::CacheDomain(SharedMltFrameCache frame_cache)
    : coverage_(make_prerender_coverage()),
      frame_cache_(std::move(frame_cache)),
      registries_(std::make_unique<Registries>()),
      domain_id_(utils::Uuid::v4()) {}

CacheDomain::~CacheDomain() = default;

bool CacheDomain::is_current(std::uint64_t generation, std::uint64_t sequence_version) const {
    return generation == generation_->load(std::memory_order_acquire) &&
           sequence_version == sequence_version_->load(std::memory_order_acquire);
}

std::uint64_t CacheDomain::invalidate_mlt_frame_cache() {
    // Raised before the registries are emptied: an entry registered
    // meanwhile is either cleared here or carries the old generation and is
    // refused as stale.
    const std::uint64_t generation = generation_->fetch_add(1, std::memory_order_acq_rel) + 1;
    {
        auto held = registries_->hot_mutex.lock_or_poison();
        registries_->hot.clear();
    }
    decltype(registries_->durable) old;
    {
        auto held = registries_->durable_mutex.lock_or_poison();
        old.swap(registries_->durable);
    }
    // The snapshots' teardown runs here, with no lock held.
    return generation;
}

std::uint64_t CacheDomain::bump_sequence_version() {
    const std::uint64_t version = sequence_version_->fetch_add(1, std::memory_order_release) + 1;
    render_cancellation_.cancel_before(version);
    return version;
}

bool CacheDomain::store_mlt_frame_if_epoch(std::uint64_t generation, std::uint64_t sequence_version, const Key& key,
                                           CachedFrame frame) {
    if (!frame || !is_current(generation, sequence_version)) return false;
    {
        auto cache = frame_cache_->lock();
        if (!is_current(generation, sequence_version)) return false;
        // Pending its disk write: eviction keeps it meanwhile.
        cache->pin(key);
        cache->advance_tick();
        cache->insert_memory(key, frame);
    }
    const MltFrameDisk disk = frame_cache_->lock()->disk();
    const auto stored = disk.store_if(key, *frame, [&] { return is_current(generation, sequence_version); });
    {
        auto cache = frame_cache_->lock();
        cache->unpin(key);
        cache->evict_memory();
    }
    if (!stored) warn_disk_store(stored.error());
    return true;
}

bool CacheDomain::store_mlt_frame_memory_if_epoch(std::uint64_t generation, std::uint64_t sequence_version,
                                                  const Key& key, CachedFrame frame) {
    if (!frame || !is_current(generation, sequence_version)) return false;
    auto cache = frame_cache_->lock();
    if (!is_current(generation, sequence_version)) return false;
    cache->advance_tick();
    cache->insert_memory(key, std::move(frame));
    return true;
}

bool CacheDomain::try_store_mlt_frame_memory_if_epoch(std::uint64_t generation, std::uint64_t sequence_version,
                                                      const Key& key, CachedFrame frame) {
    if (!frame || !is_current(generation, sequence_version)) return false;
    auto cache = frame_cache_->try_lock();
    if (!cache || !is_current(generation, sequence_version)) return false;
    (*cache)->advance_tick();
    (*cache)->insert_memory(key, std::move(frame));
    return true;
}

bool CacheDomain::store_mlt_frame_unless_cancelled(std::uint64_t generation, std::uint64_t sequence_version,
                                                   const Key& key, CachedFrame frame,
                                                   const std::atomic<bool>& cancel) {
    const auto wanted = [&] {
        return !cancel.load(std::memory_order_acquire) && is_current(generation, sequence_version);
    };
    if (!frame || !wanted()) return false;
    const MltFrameDisk disk = frame_cache_->lock()->disk();
    if (!disk.owns_store()) return false;
    const auto stored = disk.store_if(key, *frame, wanted);
    if (!stored) {
        warn_disk_store(stored.error());
        return false;
    }
    if (!*stored) return false;
    auto cache = frame_cache_->lock();
    if (!wanted()) return false;
    cache->advance_tick();
    cache->insert_memory(key, std::move(frame));
    return true;
}

CachedFrame CacheDomain::lookup_mlt_frame_if_generation(std::uint64_t generation, std::uint64_t sequence_version,
                                                        const Key& key) {
    if (!is_current(generation, sequence_version)) return nullptr;
    std::optional<MltFrameDisk> disk;
    {
        auto cache = frame_cache_->lock();
        // lookup_memory advances the clock, stamps a hit and counts it.
        if (auto frame = cache->lookup_memory(key)) return frame;
        disk.emplace(cache->disk());
    }
    auto loaded = disk->load_independent_if(key, [&] { return is_current(generation, sequence_version); });
    auto cache = frame_cache_->lock();
    if (!is_current(generation, sequence_version)) return nullptr;
    return cache->install_disk_result(key, std::move(loaded), true);
}

MemoryLookup CacheDomain::try_lookup_mlt_frame_memory(std::uint64_t generation, std::uint64_t sequence_version,
                                                      const Key& key) {
    if (!is_current(generation, sequence_version)) return MemoryLookup::miss();
    auto cache = frame_cache_->try_lock();
    if (!cache) return MemoryLookup::busy();
    if (!is_current(generation, sequence_version)) return MemoryLookup::miss();
    // A plain miss is not counted: only lookup_memory's hit counter moves.
    if (!(*cache)->contains(key)) {
        (*cache)->advance_tick();
        return MemoryLookup::miss();
    }
    return MemoryLookup::hit((*cache)->lookup_memory(key));
}

MemoryLookup CacheDomain::lookup_mlt_frame_memory_within(std::uint64_t generation, std::uint64_t sequence_version,
                                                         const Key& key, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    MemoryLookup answer = try_lookup_mlt_frame_memory(generation, sequence_version, key);
    while (answer.is_busy() && Clock::now() < deadline) {
        std::this_thread::yield();
        answer = try_lookup_mlt_frame_memory(generation, sequence_version, key);
    }
    return answer;
}

bool CacheDomain::try_contains_mlt_frame_memory(std::uint64_t generation, std::uint64_t sequence_version,
                                                const Key& key) {
    if (!is_current(generation, sequence_version)) return false;
    auto cache = frame_cache_->try_lock();
    if (!cache || !is_current(generation, sequence_version)) return false;
    return (*cache)->contains(key);
}

void CacheDomain::try_remove_mlt_frame_memory(const Key& key) {
    auto cache = frame_cache_->try_lock();
    if (cache) (*cache)->remove(key);
}

void CacheDomain::protect_mlt_frame_memory(const std::vector<Key>& keys) { frame_cache_->lock()->protect(keys); }

bool CacheDomain::try_protect_mlt_frame_memory(const std::vector<Key>& keys) {
    auto cache = frame_cache_->try_lock();
    if (!cache) return false;
    (*cache)->protect(keys);
    return true;
}

DiskPresence CacheDomain::try_mlt_frame_on_disk(const Key& key) {
    std::optional<MltFrameDisk> disk;
    {
        auto cache = frame_cache_->try_lock();
        if (!cache) return DiskPresence::Unknown;
        disk.emplace((*cache)->disk());
    }
    return disk->try_contains_all(std::span<const Key>(&key, 1));
}

bool CacheDomain::promote_mlt_frame_from_disk_if_epoch(std::uint64_t generation, std::uint64_t sequence_version,
                                                       const Key& key, const CancelFlag& cancel,
                                                       const std::function<bool()>& start_is_latest) {
    const auto wanted = [&] {
        return start_is_latest() && is_current(generation, sequence_version) &&
               !(cancel && cancel->load(std::memory_order_acquire));
    };
    if (!wanted()) return false;
    const auto started = Clock::now();
    std::optional<MltFrameDisk> disk;
    {
        auto cache = frame_cache_->lock();
        if (cache->contains(key)) return true;
        disk.emplace(cache->disk());
    }
    const auto unlocked = Clock::now();
    auto loaded = disk->load_independent_if(key, wanted);
    const auto load_done = Clock::now();
    bool in_memory = false;
    Clock::time_point relocked;
    {
        auto cache = frame_cache_->lock();
        relocked = Clock::now();
        if (wanted()) in_memory = cache->install_disk_result(key, std::move(loaded), false) != nullptr;
    }
    if (preview::scrub_diag_enabled()) {
        const auto installed = Clock::now();
        preview::scrub_diag_line(fmt::format("promote_stages lock_ms={:.1f} load_ms={:.1f} relock_ms={:.1f} install_ms={:.1f}",
                                             ms_between(started, unlocked), ms_between(unlocked, load_done),
                                             ms_between(load_done, relocked), ms_between(relocked, installed)));
    }
    return in_memory;
}

std::optional<CacheDomain::Key> CacheDomain::registered_mlt_frame_key(const MltHotFrameKey& hot) const {
    if (!is_current(hot.generation, hot.sequence_version)) return std::nullopt;
    auto held = registries_->hot_mutex.lock_or_poison();
    const auto it = registries_->hot.find(hot);
    if (it == registries_->hot.end()) return std::nullopt;
    return it->second;
}

void CacheDomain::register_mlt_hot_frame_key(const MltHotFrameKey& hot, const Key& key) {
    if (!is_current(hot.generation, hot.sequence_version)) return;
    auto held = registries_->hot_mutex.lock_or_poison();
    prune_for(registries_->hot, hot, [](Key&&) {});
    registries_->hot.insert_or_assign(hot, key);
}

MemoryLookup CacheDomain::try_lookup_mlt_hot_frame(const MltHotFrameKey& hot) {
    const auto key = registered_mlt_frame_key(hot);
    if (!key) return MemoryLookup::miss();
    return try_lookup_mlt_frame_memory(hot.generation, hot.sequence_version, *key);
}

std::optional<DurableFrame> CacheDomain::durable_frame(const MltHotFrameKey& hot) const {
    auto held = registries_->durable_mutex.lock_or_poison();
    if (!is_current(hot.generation, hot.sequence_version)) return std::nullopt;
    const auto it = registries_->durable.find(hot);
    if (it == registries_->durable.end()) return std::nullopt;
    return it->second;
}

void CacheDomain::register_durable_frame(const MltHotFrameKey& hot, const Key& key, SharedDurableSnapshot snapshot) {
    if (!snapshot || !snapshot->is_current()) return;
    // Dropped after the lock is released: a snapshot's teardown never runs
    // under it.
    std::vector<SharedDurableSnapshot> dropped;
    {
        auto held = registries_->durable_mutex.lock_or_poison();
        if (!is_current(hot.generation, hot.sequence_version)) return;
        auto& map = registries_->durable;
        if (const auto it = map.find(hot);
            it != map.end() && it->second.snapshot && it->second.snapshot->ordinal() > snapshot->ordinal()) {
            dropped.push_back(std::move(snapshot));
            return;
        }
        prune_for(map, hot, [&](DurableFrame&& gone) { dropped.push_back(std::move(gone.snapshot)); });
        auto& slot = map[hot];
        dropped.push_back(std::exchange(slot.snapshot, std::move(snapshot)));
        slot.key = key;
    }
}

std::size_t CacheDomain::hot_key_count() const {
    auto held = registries_->hot_mutex.lock_or_poison();
    return registries_->hot.size();
}

std::size_t CacheDomain::durable_key_count() const {
    auto held = registries_->durable_mutex.lock_or_poison();
    return registries_->durable.size();
}

MltFrameCacheStatusReader CacheDomain::frame_cache_status_reader() const {
    return MltFrameCacheStatusReader(frame_cache_, generation_);
}

MltPrerenderCoverageStatusReader CacheDomain::coverage_status_reader() const {
    return MltPrerenderCoverageStatusReader(frame_cache_, coverage_, generation_, sequence_version_);
}

}  // namespace tavik::state::app
