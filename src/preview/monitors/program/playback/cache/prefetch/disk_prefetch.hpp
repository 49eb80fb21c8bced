#pragma once
// Loads frames the on-disk frame cache already holds into the shared memory
// cache ahead of the playhead, on the blocking pool, at most four at a time
// per frame cache domain (the domain's in-flight counter is shared by every
// prefetcher of that window), and remembers misses for one second.
//
// `schedule`, `drain_completed` and `retry_is_active` run on the owner's
// thread; the loads meet it only through the completed list and the cancel
// flag. Dropping the prefetcher cancels its loads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mlt_engine/frame_cache/frame_cache_key.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

using Clock = std::chrono::steady_clock;

// The frame cache domain's side of a disk load.
class DiskPromoter {
public:
    virtual ~DiskPromoter() = default;
    // In memory for this epoch and revision (false when the cache is busy).
    virtual bool in_memory(const mlt_engine::MltFrameCacheKey& key, std::uint64_t epoch, std::uint64_t revision) = 0;
    // The domain's count of disk loads in flight.
    virtual std::shared_ptr<std::atomic<std::uint32_t>> inflight_counter() = 0;
    // Blocking: loads the frame into memory while the epoch, the revision
    // and the start token stay current; true when it is in memory after.
    virtual bool promote(const mlt_engine::MltFrameCacheKey& key, std::uint64_t epoch, std::uint64_t revision,
                         const std::shared_ptr<std::atomic<bool>>& cancel, std::uint64_t start_token) = 0;
};

// The promoter of the foreground window's frame cache domain.
std::shared_ptr<DiskPromoter> foreground_disk_promoter(platform::AppHandle& app);

// Takes one of the at most four permits of `counter`; false when all are out.
bool try_take_disk_permit(std::atomic<std::uint32_t>& counter);
void release_disk_permit(std::atomic<std::uint32_t>& counter);

class DiskPrefetch {
public:
    static constexpr std::uint32_t kMaxInflight = 4;
    static constexpr std::size_t kRetryCapacity = 512;
    static constexpr std::chrono::seconds kRetryAfter{1};

    // Runs a load; the blocking pool unless a test gives its own.
    using Spawn = std::function<void(std::function<void()>)>;

    DiskPrefetch();
    explicit DiskPrefetch(Spawn spawn);
    ~DiskPrefetch();
    DiskPrefetch(DiskPrefetch&&) noexcept = default;
    DiskPrefetch& operator=(DiskPrefetch&& other) noexcept;
    DiskPrefetch(const DiskPrefetch&) = delete;
    DiskPrefetch& operator=(const DiskPrefetch&) = delete;

    // Starts a load of `key` unless it is in flight, recently missed, in
    // memory already or the domain has no permit left. True when started.
    bool schedule(const std::shared_ptr<DiskPromoter>& promoter, const mlt_engine::MltFrameCacheKey& key, std::uint64_t epoch,
                  std::uint64_t revision, std::uint64_t start_token, Clock::time_point now = Clock::now());
    bool schedule(platform::AppHandle& app, const mlt_engine::MltFrameCacheKey& key, std::uint64_t epoch,
                  std::uint64_t revision, std::uint64_t start_token);

    // Takes the finished loads: a loaded key forgets its miss, a missed one
    // is not tried again for a second.
    void drain_completed(Clock::time_point now = Clock::now());
    bool retry_is_active(const mlt_engine::MltFrameCacheKey& key, Clock::time_point now = Clock::now());

    bool is_in_flight(const mlt_engine::MltFrameCacheKey& key) const { return in_flight_.contains(key); }
    std::size_t in_flight_count() const { return in_flight_.size(); }
    std::size_t retry_order_size() const { return retry_order_.size(); }

private:
    struct Completed {
        std::mutex mutex;  // a failed holder leaves the list usable: used anyway
        std::vector<std::pair<mlt_engine::MltFrameCacheKey, bool>> results;  // guarded by mutex
    };
    void cancel();

    Spawn spawn_;
    std::deque<std::pair<mlt_engine::MltFrameCacheKey, Clock::time_point>> retry_order_;
    std::set<mlt_engine::MltFrameCacheKey> in_flight_;
    std::unordered_map<mlt_engine::MltFrameCacheKey, Clock::time_point> retry_deadlines_;
    std::shared_ptr<Completed> completed_ = std::make_shared<Completed>();
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
