// The latest-request slot and the frame orders of cache warming.

#include "preview/cache/warming_policy.hpp"

#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "preview/cache/latest_work.hpp"
#include "src/commands/cache/frame_range.hpp"

namespace tavik::commands::cache {
namespace {

Frames join(std::initializer_list<Frames> parts) {
    Frames out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A request that tells when it is dropped, as a reply channel closes.
struct Probe {
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

TEST(LatestWork, OnlyTheNewestRequestWaitsAndTheBusyOneIsTold) {
    LatestWork<Probe> slot;
    Probe first;
    std::weak_ptr<int> first_alive = first.alive;
    EXPECT_TRUE(slot.submit(std::move(first)));  // idle: the caller starts the worker

    Probe second;
    std::weak_ptr<int> second_alive = second.alive;
    EXPECT_FALSE(slot.submit(std::move(second)));  // a worker is already due
    EXPECT_TRUE(first_alive.expired());            // the replaced request was dropped

    auto taken = slot.take_next();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->request.alive, second_alive.lock());
    EXPECT_FALSE(is_cancelled(taken->flag));
    EXPECT_EQ(slot.active(), taken->flag);

    // A submit while busy tells the busy request and leaves the new one waiting.
    EXPECT_FALSE(slot.submit(Probe{}));
    EXPECT_TRUE(is_cancelled(taken->flag));
    EXPECT_TRUE(slot.has_pending());
    EXPECT_TRUE(slot.running());

    auto third = slot.take_next();
    ASSERT_TRUE(third);
    EXPECT_FALSE(is_cancelled(third->flag));
    EXPECT_FALSE(slot.take_next());  // empty: idle again
    EXPECT_FALSE(slot.running());
    EXPECT_EQ(slot.active(), nullptr);
    EXPECT_TRUE(slot.submit(Probe{}));  // the next submit starts a worker again
}

TEST(LatestWork, CancelStopsTheActiveAndDropsTheWaitingButKeepsRunning) {
    LatestWork<Probe> empty;
    empty.cancel();
    EXPECT_FALSE(empty.running());
    EXPECT_FALSE(empty.has_pending());

    LatestWork<Probe> slot;
    ASSERT_TRUE(slot.submit(Probe{}));
    auto busy = slot.take_next();
    ASSERT_TRUE(busy);
    Probe waiting;
    std::weak_ptr<int> waiting_alive = waiting.alive;
    EXPECT_FALSE(slot.submit(std::move(waiting)));
    slot.cancel();
    EXPECT_TRUE(is_cancelled(busy->flag));
    EXPECT_TRUE(waiting_alive.expired());
    EXPECT_FALSE(slot.has_pending());
    EXPECT_TRUE(slot.running());  // the worker still owns the slot until it finds it empty
}

TEST(WarmingPolicy, AlternatingPlanWalksOutwardInChunks) {
    const struct {
        std::uint32_t centre, total, half;
        std::size_t capacity;
        std::uint32_t step;
        Frames expected;
    } cases[] = {
        {10, 100, 3, 100, 2, {10, 11, 8, 9, 12, 13, 7}},
        {10, 100, 2, 4, 1, {10, 9, 11, 8}},
        {10, 100, 50, 20, 5, join({range(10, 14), range(5, 9), range(15, 19), range(0, 4)})},
        {200, 50, 4, 100, 3, join({{49}, range(46, 48), range(43, 45), range(41, 42)})},
        {0, 5, 10, 100, 2, {0, 1, 2, 3, 4}},
        {0, 5, 10, 100, 0, {0, 1, 2, 3, 4}},  // a step of 0 is a step of 1
        {3, 0, 10, 100, 2, {}},
        {3, 10, 10, 0, 2, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(alternating_plan(c.centre, c.total, c.half, c.capacity, c.step), c.expected)
            << c.centre << "/" << c.total << " half " << c.half << " cap " << c.capacity << " step " << c.step;
    }
}

TEST(WarmingPolicy, AlternatingPlanCoversItsWindowOnceEvenAtTheEdges) {
    // Every frame of the window once, for centres near both ends and huge windows.
    for (const std::uint32_t centre : {0u, 1u, 57u, 98u, 99u, 4000000000u}) {
        for (const std::uint32_t half : {0u, 1u, 7u, 4294967295u}) {
            const Frames plan = alternating_plan(centre, 100, half, 1000, 3);
            const std::set<std::uint32_t> seen(plan.begin(), plan.end());
            ASSERT_EQ(seen.size(), plan.size()) << centre << " " << half;
            const std::uint64_t count = std::min<std::uint64_t>(2ull * half + 1, 100);
            ASSERT_EQ(plan.size(), count) << centre << " " << half;
            EXPECT_EQ(*seen.rbegin() - *seen.begin() + 1, count);  // contiguous
            EXPECT_EQ(plan.front(), std::min(centre, 99u));
        }
    }
}

TEST(WarmingPolicy, HeavyFramesComeFirstAndTheLimitCutsOrdinaryFramesFirst) {
    const Frames heavy = {30, 12, 5, 7, 12};
    const Frames plan = {10, 11, 8, 9, 12, 13, 7};
    const struct {
        std::size_t limit;
        Frames expected;
    } cases[] = {
        {9, {12, 30, 7, 5, 10, 11, 8, 9, 13}},
        {100, {12, 30, 7, 5, 10, 11, 8, 9, 13}},
        {3, {12, 30, 7}},
        {0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(heavy_first(10, heavy, plan, c.limit), c.expected) << c.limit;

    // The background example: capacity 5 around frame 100 with heavy frames 50 and 300.
    const Frames around = alternating_plan(100, 1000, 2, 5, 25);
    EXPECT_EQ(around, (Frames{100, 101, 102, 98, 99}));
    EXPECT_EQ(heavy_first(100, Frames{50, 300}, around, 5), (Frames{300, 50, 100, 101, 102}));
}

}  // namespace
}  // namespace tavik::commands::cache
