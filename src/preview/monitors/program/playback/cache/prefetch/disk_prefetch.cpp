#include "preview/monitors/program/playback/cache/prefetch/disk_prefetch.hpp"

#include <asio/post.hpp>

#include "runtime/runtime.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

bool try_take_disk_permit(std::atomic<std::uint32_t>& counter) {
    std::uint32_t seen = counter.load(std::memory_order_acquire);
    for (;;) {
        if (seen >= DiskPrefetch::kMaxInflight) return false;
        if (counter.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            return true;
        }
    }
}

void release_disk_permit(std::atomic<std::uint32_t>& counter) {
    // Never below zero, even if a permit were released twice.
    std::uint32_t seen = counter.load(std::memory_order_acquire);
    while (seen > 0 &&
           !counter.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
}

namespace {
void spawn_on_blocking_pool(std::function<void()> work) { asio::post(runtime::blocking_pool(), std::move(work)); }

// Gives the permit back however the load ends, once: the load is held
// by a copyable function, so the permit is shared, not copied.
struct PermitRelease {
    explicit PermitRelease(std::shared_ptr<std::atomic<std::uint32_t>> counter) : counter(std::move(counter)) {}
    PermitRelease(const PermitRelease&) = delete;
    PermitRelease& operator=(const PermitRelease&) = delete;
    ~PermitRelease() { release_disk_permit(*counter); }
    std::shared_ptr<std::atomic<std::uint32_t>> counter;
};
}  // namespace

DiskPrefetch::DiskPrefetch() : spawn_(&spawn_on_blocking_pool) {}
DiskPrefetch::DiskPrefetch(Spawn spawn) : spawn_(std::move(spawn)) {}

DiskPrefetch::~DiskPrefetch() { cancel(); }

DiskPrefetch& DiskPrefetch::operator=(DiskPrefetch&& other) noexcept {
    if (this != &other) {
        cancel();
        spawn_ = std::move(other.spawn_);
        retry_order_ = std::move(other.retry_order_);
        in_flight_ = std::move(other.in_flight_);
        retry_deadlines_ = std::move(other.retry_deadlines_);
        completed_ = std::move(other.completed_);
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

void DiskPrefetch::cancel() {
    if (cancel_) cancel_->store(true, std::memory_order_release);
}

bool DiskPrefetch::schedule(const std::shared_ptr<DiskPromoter>& promoter, const mlt_engine::MltFrameCacheKey& key, std::uint64_t epoch,
                            std::uint64_t revision, std::uint64_t start_token, Clock::time_point now) {
    if (in_flight_.contains(key) || retry_is_active(key, now) || !promoter ||
        promoter->in_memory(key, epoch, revision)) {
        return false;
    }
    std::shared_ptr<std::atomic<std::uint32_t>> counter = promoter->inflight_counter();
    if (!counter || !try_take_disk_permit(*counter)) return false;
    in_flight_.insert(key);
    auto permit = std::make_shared<PermitRelease>(counter);
    auto load = [promoter, key, epoch, revision, start_token, permit,
                 completed = completed_, cancel = cancel_] {
        (void)permit;
        const bool loaded = !cancel->load(std::memory_order_acquire) &&
                            promoter->promote(key, epoch, revision, cancel, start_token);
        std::lock_guard lock(completed->mutex);
        completed->results.emplace_back(key, loaded);
    };
    spawn_(std::move(load));
    return true;
}

void DiskPrefetch::drain_completed(Clock::time_point now) {
    std::vector<std::pair<mlt_engine::MltFrameCacheKey, bool>> results;
    {
        std::lock_guard lock(completed_->mutex);
        results.swap(completed_->results);
    }
    for (const auto& [key, loaded] : results) {
        in_flight_.erase(key);
        if (loaded) {
            retry_deadlines_.erase(key);
            continue;
        }
        const Clock::time_point deadline = now + kRetryAfter;
        retry_deadlines_.insert_or_assign(key, deadline);
        retry_order_.emplace_back(key, deadline);
        while (retry_order_.size() > kRetryCapacity) {
            const auto [old_key, old_deadline] = retry_order_.front();
            retry_order_.pop_front();
            // A key missed again since keeps its newer deadline.
            auto it = retry_deadlines_.find(old_key);
            if (it != retry_deadlines_.end() && it->second == old_deadline) retry_deadlines_.erase(it);
        }
    }
}

bool DiskPrefetch::retry_is_active(const mlt_engine::MltFrameCacheKey& key, Clock::time_point now) {
    auto it = retry_deadlines_.find(key);
    if (it == retry_deadlines_.end()) return false;
    if (now < it->second) return true;
    retry_deadlines_.erase(it);
    return false;
}

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
