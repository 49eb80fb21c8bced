// Disk prefetch bookkeeping: one load per key, at most four loads per frame
// cache domain (its `disk_prefetch_inflight` counter), misses remembered for
// a second, and permits given back however a load ends.

#include "preview/monitors/program/playback/cache/prefetch/disk_prefetch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>
#include <vector>

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {
namespace {

using namespace std::chrono_literals;

mlt_engine::MltFrameCacheKey disk_key(std::uint16_t id) {
    utils::Digest32 digest{};
    digest[0] = static_cast<std::uint8_t>(id & 0xff);
    digest[1] = static_cast<std::uint8_t>(id >> 8);
    return mlt_engine::MltFrameCacheKey(digest);
}

class FakePromoter final : public DiskPromoter {
public:
    bool in_memory(const mlt_engine::MltFrameCacheKey& key, std::uint64_t, std::uint64_t) override {
        return resident.contains(key);
    }
    std::shared_ptr<std::atomic<std::uint32_t>> inflight_counter() override { return counter; }
    bool promote(const mlt_engine::MltFrameCacheKey& key, std::uint64_t, std::uint64_t,
                 const std::shared_ptr<std::atomic<bool>>& cancel, std::uint64_t) override {
        ++promotions;
        return !cancel->load() && on_disk.contains(key);
    }

    std::set<mlt_engine::MltFrameCacheKey> resident;
    std::set<mlt_engine::MltFrameCacheKey> on_disk;
    std::shared_ptr<std::atomic<std::uint32_t>> counter = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::atomic<int> promotions{0};
};

// Loads wait here until the test runs them.
struct HeldLoads {
    std::vector<std::function<void()>> loads;
    DiskPrefetch::Spawn spawn() {
        return [this](std::function<void()> load) { loads.push_back(std::move(load)); };
    }
    void run_all() {
        auto pending = std::move(loads);
        loads.clear();
        for (auto& load : pending) load();
    }
};

TEST(DiskPrefetchSchedule, TheSameKeyScheduledTwiceBeforeItsLoadEndsStartsOneLoad) {
    auto promoter = std::make_shared<FakePromoter>();
    HeldLoads held;
    DiskPrefetch disk(held.spawn());
    EXPECT_TRUE(disk.schedule(promoter, disk_key(1), 3, 7, 1));
    EXPECT_FALSE(disk.schedule(promoter, disk_key(1), 3, 7, 1));
    EXPECT_EQ(held.loads.size(), 1u);
    EXPECT_EQ(promoter->counter->load(), 1u);
    // A frame already in memory costs no load.
    promoter->resident.insert(disk_key(2));
    EXPECT_FALSE(disk.schedule(promoter, disk_key(2), 3, 7, 1));
    EXPECT_EQ(held.loads.size(), 1u);
}

TEST(DiskPrefetchSchedule, AFifthLoadOnTheSameDomainStartsNothingAndRemembersNothing) {
    auto promoter = std::make_shared<FakePromoter>();
    HeldLoads held;
    DiskPrefetch first(held.spawn());
    DiskPrefetch second(held.spawn());  // another prefetcher of the same window
    for (std::uint16_t k = 0; k < 3; ++k) EXPECT_TRUE(first.schedule(promoter, disk_key(k), 3, 7, 1));
    EXPECT_TRUE(second.schedule(promoter, disk_key(3), 3, 7, 1));
    EXPECT_EQ(promoter->counter->load(), 4u);
    EXPECT_FALSE(first.schedule(promoter, disk_key(4), 3, 7, 1));
    EXPECT_FALSE(first.is_in_flight(disk_key(4)));
    EXPECT_FALSE(first.retry_is_active(disk_key(4)));
    EXPECT_EQ(held.loads.size(), 4u);
    // Once the loads end their permits are back, missed or not.
    held.run_all();
    EXPECT_EQ(promoter->counter->load(), 0u);
    EXPECT_TRUE(first.schedule(promoter, disk_key(4), 3, 7, 1));
}

TEST(DiskPrefetchSchedule, AMissIsNotRetriedForASecondAndAHitForgetsIt) {
    auto promoter = std::make_shared<FakePromoter>();
    promoter->on_disk.insert(disk_key(2));
    HeldLoads held;
    DiskPrefetch disk(held.spawn());
    const auto t0 = Clock::now();
    ASSERT_TRUE(disk.schedule(promoter, disk_key(1), 3, 7, 1, t0));
    ASSERT_TRUE(disk.schedule(promoter, disk_key(2), 3, 7, 1, t0));
    held.run_all();
    disk.drain_completed(t0);
    EXPECT_EQ(disk.in_flight_count(), 0u);
    EXPECT_FALSE(disk.schedule(promoter, disk_key(1), 3, 7, 1, t0 + 500ms));
    EXPECT_TRUE(disk.retry_is_active(disk_key(1), t0 + 999ms));
    EXPECT_FALSE(disk.retry_is_active(disk_key(2), t0 + 1ms));  // loaded: no deadline
    EXPECT_TRUE(disk.schedule(promoter, disk_key(1), 3, 7, 1, t0 + 1500ms));
    EXPECT_EQ(held.loads.size(), 1u);
}

TEST(DiskPrefetchSchedule, TheRetryOrderForgetsTheOldestMissButARepeatedMissKeepsItsNewerDeadline) {
    auto promoter = std::make_shared<FakePromoter>();
    HeldLoads held;
    DiskPrefetch disk(held.spawn());
    const auto t0 = Clock::now();
    auto miss = [&](std::uint16_t k, Clock::time_point at) {
        ASSERT_TRUE(disk.schedule(promoter, disk_key(k), 3, 7, 1, at));
        held.run_all();
        disk.drain_completed(at);
    };
    miss(0, t0);           // the oldest entry
    miss(1, t0);           // missed twice: its first entry leaves early, its deadline stays
    miss(1, t0 + 1100ms);  // (its first deadline had passed)
    for (std::uint16_t k = 2; k < 511; ++k) miss(k, t0 + 1100ms);
    EXPECT_EQ(disk.retry_order_size(), 512u);
    EXPECT_TRUE(disk.retry_is_active(disk_key(0), t0 + 10ms));
    miss(600, t0 + 1100ms);  // the 513th entry
    EXPECT_EQ(disk.retry_order_size(), 512u);
    EXPECT_FALSE(disk.retry_is_active(disk_key(0), t0 + 10ms));
    miss(601, t0 + 1100ms);  // pushes out key 1's older entry
    EXPECT_TRUE(disk.retry_is_active(disk_key(1), t0 + 1200ms));
}

TEST(DiskPrefetchSchedule, DroppingThePrefetcherCancelsItsLoadsWhichStillGiveBackTheirPermits) {
    auto promoter = std::make_shared<FakePromoter>();
    promoter->on_disk.insert(disk_key(1));
    HeldLoads held;
    {
        DiskPrefetch disk(held.spawn());
        ASSERT_TRUE(disk.schedule(promoter, disk_key(1), 3, 7, 1));
    }
    held.run_all();
    EXPECT_EQ(promoter->promotions.load(), 0);  // a cancelled load does not touch the disk
    EXPECT_EQ(promoter->counter->load(), 0u);
}

TEST(DiskPrefetchSchedule, LoadsOnTheBlockingPoolReportThroughTheCompletedList) {
    auto promoter = std::make_shared<FakePromoter>();
    promoter->on_disk.insert(disk_key(5));
    DiskPrefetch disk;
    ASSERT_TRUE(disk.schedule(promoter, disk_key(5), 3, 7, 1));
    for (int i = 0; i < 500 && disk.in_flight_count() > 0; ++i) {
        std::this_thread::sleep_for(2ms);
        disk.drain_completed();
    }
    EXPECT_EQ(disk.in_flight_count(), 0u);
    EXPECT_FALSE(disk.retry_is_active(disk_key(5)));
    EXPECT_EQ(promoter->counter->load(), 0u);
}

TEST(DiskPrefetchPermits, ConcurrentTakersNeverExceedFourPermits) {
    std::atomic<std::uint32_t> counter{0};
    std::atomic<int> granted{0};
    std::vector<std::future<void>> takers;
    for (int i = 0; i < 16; ++i) {
        takers.push_back(std::async(std::launch::async, [&] {
            if (try_take_disk_permit(counter)) ++granted;
        }));
    }
    for (auto& t : takers) t.get();
    EXPECT_EQ(granted.load(), 4);
    EXPECT_EQ(counter.load(), 4u);
    for (int i = 0; i < 5; ++i) release_disk_permit(counter);
    EXPECT_EQ(counter.load(), 0u);  // never below zero
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
