#include "mlt_engine/frame_cache/memory_tier.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "frame_fixture.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"

namespace tavik::mlt_engine {
namespace {

using frame_cache::testing::key_of;
using frame_cache::testing::make_frame;

constexpr std::uint64_t kFrameBytes = 4 * 2 * 4;

MltFrameCache::Frame shared_frame(std::uint8_t seed = 1) {
    return std::make_shared<const MltFrameCache::BgraFrame>(make_frame(4, 2, 0, seed));
}

// A cache without a disk folder: the memory tier alone.
MltFrameCache memory_only(std::uint64_t budget) { return MltFrameCache({}, budget, 0); }

TEST(FrameCacheMemoryTier, LookupCountsHitsAndAdvancesTheClock) {
    auto cache = memory_only(1 << 20);
    EXPECT_EQ(cache.lookup_memory(key_of(1)), nullptr);
    EXPECT_EQ(cache.tick(), 1u) << "a miss advances the clock";
    EXPECT_EQ(cache.memory_status(), MltFrameCacheStatus{});

    const auto frame = shared_frame();
    cache.insert_memory(key_of(1), frame);
    EXPECT_EQ(cache.tick(), 1u) << "inserting does not";
    EXPECT_EQ(cache.lookup_memory(key_of(1)), frame) << "the same frame, not a copy";
    EXPECT_EQ(cache.memory_status().memory_hits, 1u);

    // Re-inserting replaces: only the new size counts.
    auto bigger = std::make_shared<const MltFrameCache::BgraFrame>(make_frame(8, 2));
    cache.insert_memory(key_of(1), bigger);
    EXPECT_EQ(cache.memory_used(), 2 * kFrameBytes);
    EXPECT_EQ(cache.memory_frames(), 1u);
    cache.remove(key_of(1));
    cache.remove(key_of(1));
    EXPECT_EQ(cache.memory_used(), 0u);
}

// Unprotected frames go first, least recently used first; then protected
// ones from the highest rank down. Pinned frames never go.
TEST(FrameCacheMemoryTier, EvictionOrderWithRanksAndPins) {
    auto cache = memory_only(5 * kFrameBytes);
    for (std::uint8_t k = 1; k <= 5; ++k) {
        cache.advance_tick();
        cache.insert_memory(key_of(k), shared_frame(k));
    }
    cache.lookup_memory(key_of(4));  // 4 is now more recent than 5
    cache.protect({key_of(1), key_of(9), key_of(2), key_of(3), key_of(2)});  // ranks 1:0 3:3 2:4

    std::vector<std::uint8_t> order;
    for (std::uint8_t extra = 10; extra < 15; ++extra) {
        cache.pin(key_of(extra));
        cache.advance_tick();
        cache.insert_memory(key_of(extra), shared_frame(extra));
        for (std::uint8_t k = 1; k <= 5; ++k) {
            if (std::find(order.begin(), order.end(), k) == order.end() && !cache.contains(key_of(k))) order.push_back(k);
        }
    }
    EXPECT_EQ(order, (std::vector<std::uint8_t>{5, 4, 2, 3, 1}));
    EXPECT_EQ(cache.memory_frames(), 5u) << "only pinned frames left, all within the budget";

    // Over budget with every entry pinned: nothing goes until unpinned.
    cache.pin(key_of(20));
    cache.insert_memory(key_of(20), shared_frame());
    EXPECT_EQ(cache.memory_frames(), 6u);
    EXPECT_GT(cache.memory_used(), cache.memory_budget());
    cache.unpin(key_of(10));
    cache.evict_memory();
    EXPECT_FALSE(cache.contains(key_of(10)));
    EXPECT_EQ(cache.memory_used(), 5 * kFrameBytes);

    // An empty protection list removes every rank and evicts.
    cache.protect({});
}

TEST(FrameCacheMemoryTier, FrameLargerThanBudgetGoesAtTheNextPass) {
    auto cache = memory_only(kFrameBytes - 1);
    const auto frame = shared_frame();
    cache.pin(key_of(1));
    cache.insert_memory(key_of(1), frame);
    EXPECT_TRUE(cache.contains(key_of(1)));
    cache.unpin(key_of(1));
    cache.evict_memory();
    EXPECT_FALSE(cache.contains(key_of(1)));
    EXPECT_EQ(frame->bytes.size(), kFrameBytes) << "a reader's reference stays valid";
}

TEST(FrameCacheMemoryTier, DiskResultsAndClearing) {
    auto cache = memory_only(1 << 20);
    using Load = MltFrameCache::DiskLoad;
    const auto failed = [] { return Load(std::unexpected(frame_cache::FrameIoError::invalid_data("bad"))); };

    EXPECT_EQ(cache.install_disk_result(key_of(1), failed(), false), nullptr);
    EXPECT_EQ(cache.memory_status(), MltFrameCacheStatus{}) << "a failed load without count_miss counts nothing";
    EXPECT_EQ(cache.install_disk_result(key_of(1), failed(), true), nullptr);
    EXPECT_EQ(cache.install_disk_result(key_of(1), Load(std::nullopt), true), nullptr);
    EXPECT_EQ(cache.install_disk_result(key_of(1), Load(std::nullopt), false), nullptr);
    EXPECT_EQ(cache.memory_status().misses, 2u);

    const auto installed = cache.install_disk_result(key_of(2), Load(make_frame(4, 2)), true);
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(cache.lookup_memory(key_of(2)), installed);
    const auto status = cache.memory_status();
    EXPECT_EQ(status.disk_hits, 1u);
    EXPECT_EQ(status.memory_hits, 1u);
    EXPECT_EQ(status.memory_count, 1u);
    EXPECT_EQ(status.memory_bytes, kFrameBytes);

    const auto tick = cache.tick();
    cache.pin(key_of(2));
    cache.clear_memory();
    EXPECT_EQ(cache.memory_status(), MltFrameCacheStatus{});
    EXPECT_EQ(cache.tick(), tick) << "the clock is never reset";
    // The pin went with the clear: an over-budget insert can evict it now.
    auto tiny = memory_only(0);
    tiny.pin(key_of(3));
    tiny.clear_memory();
    tiny.insert_memory(key_of(3), shared_frame());
    EXPECT_FALSE(tiny.contains(key_of(3)));
}

}  // namespace
}  // namespace tavik::mlt_engine
