#include "runtime/sync.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <asio/detached.hpp>
#include <gtest/gtest.h>

namespace tavik::runtime {
namespace {

using namespace std::chrono_literals;

TEST(AsyncMutex, ServesWaitersInArrivalOrderWithoutOverlap) {
    AsyncMutex mutex;
    std::mutex order_mutex;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> max_inside{0};

    auto first = mutex.try_lock();
    ASSERT_TRUE(first.owns_lock());
    std::vector<std::future<void>> done;
    for (int i = 0; i < 8; ++i) {
        done.push_back(asio::co_spawn(
            async_pool(),
            [&, i]() -> Task<void> {
                auto guard = co_await mutex.lock();
                int now = ++inside;
                max_inside = std::max(max_inside.load(), now);
                {
                    std::lock_guard l(order_mutex);
                    order.push_back(i);
                }
                co_await sleep_for(1ms);
                --inside;
            },
            asio::use_future));
        // Task i must be parked before task i+1 starts, whatever the load.
        while (mutex.waiting() < static_cast<std::size_t>(i + 1)) std::this_thread::sleep_for(100us);
    }
    EXPECT_FALSE(mutex.try_lock().owns_lock());
    first.release();
    for (auto& f : done) f.get();
    EXPECT_EQ(max_inside.load(), 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(mutex.try_lock().owns_lock());
}

// Starts `task` and waits until it is really parked on `lock`, so tasks
// queue in the order they are started whatever the load. Coroutine lambdas
// below keep their state in parameters or in captures of named lambdas that
// outlive the task: a temporary closure would be gone before the task ends.
template <typename Lock>
std::future<void> start_queued(Lock& lock, Task<void> task) {
    std::size_t before = lock.waiting();
    auto done = asio::co_spawn(async_pool(), std::move(task), asio::use_future);
    while (lock.waiting() < before + 1) std::this_thread::sleep_for(100us);
    return done;
}

TEST(AsyncRwLock, AdmitsInArrivalOrderWithReadersBatchedBetweenWriters) {
    AsyncRwLock lock;
    std::mutex log_mutex;
    std::vector<std::string> log;
    auto note = [&](std::string entry) {
        std::lock_guard l(log_mutex);
        log.push_back(std::move(entry));
    };
    auto reader = [&](std::string name) -> Task<void> {
        auto guard = co_await lock.read();
        note("+" + name);
        co_await sleep_for(20ms);
        note("-" + name);
    };
    auto writer = [&](std::string name) -> Task<void> {
        auto guard = co_await lock.write();
        note("+" + name);
        co_await sleep_for(20ms);
        note("-" + name);
    };

    auto held = lock.try_write();
    ASSERT_TRUE(held.owns_lock());
    std::vector<std::future<void>> done;
    done.push_back(start_queued(lock, reader("r1")));
    done.push_back(start_queued(lock, reader("r2")));
    done.push_back(start_queued(lock, writer("w3")));
    done.push_back(start_queued(lock, reader("r4")));
    held.release();
    for (auto& f : done) f.get();

    // r1 and r2 overlap; w3 runs alone after both; r4 only after w3.
    auto at = [&](const std::string& entry) {
        return std::find(log.begin(), log.end(), entry) - log.begin();
    };
    ASSERT_EQ(log.size(), 8u);
    EXPECT_LT(at("+r2"), at("-r1"));
    EXPECT_LT(at("+r1"), at("-r2"));
    EXPECT_GT(at("+w3"), std::max(at("-r1"), at("-r2")));
    EXPECT_EQ(at("-w3"), at("+w3") + 1);
    EXPECT_GT(at("+r4"), at("-w3"));
    EXPECT_TRUE(lock.try_write().owns_lock());
}

TEST(AsyncRwLock, TryReadIsRefusedWhileAWriterHoldsOrWaits) {
    AsyncRwLock lock;
    auto first_reader = lock.try_read();
    ASSERT_TRUE(first_reader.owns_lock());
    EXPECT_TRUE(lock.try_read().owns_lock());  // readers share while nobody waits

    std::atomic<bool> wrote{false};
    auto write_once = [&]() -> Task<void> {
        auto guard = co_await lock.write();
        wrote = true;
    };
    auto writer = start_queued(lock, write_once());
    EXPECT_FALSE(lock.try_read().owns_lock());
    EXPECT_FALSE(lock.try_write().owns_lock());
    EXPECT_FALSE(wrote.load());
    first_reader.release();
    writer.get();
    EXPECT_TRUE(wrote.load());

    auto held = lock.try_write();
    ASSERT_TRUE(held.owns_lock());
    EXPECT_FALSE(lock.try_read().owns_lock());
}

TEST(AsyncSemaphore, ServesRequestsInOrderAndReportsFreePermits) {
    AsyncSemaphore slots(4);
    auto one = slots.try_acquire(1);
    auto two = slots.try_acquire(2);
    ASSERT_TRUE(one.owns_lock() && two.owns_lock());
    EXPECT_EQ(slots.available_permits(), 1u);

    std::vector<int> order;
    std::mutex order_mutex;
    auto wants = [&](std::size_t count, int id) -> Task<void> {
        auto permit = co_await slots.acquire(count);
        std::lock_guard l(order_mutex);
        order.push_back(id);
    };
    auto big = start_queued(slots, wants(2, 1));
    auto small = start_queued(slots, wants(1, 2));
    // One permit is free, but the queued request for two is not overtaken.
    EXPECT_FALSE(slots.try_acquire(1).owns_lock());
    EXPECT_EQ(slots.available_permits(), 1u);
    // Two free permits go to the request for two; the one for one waits for
    // them to come back. Served out of order, the small request would take
    // one and the big one would run last.
    one.release();
    big.get();
    small.get();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    two.release();
    EXPECT_EQ(slots.available_permits(), 4u);
}

TEST(AsyncLocks, GuardsAreReleasedWhenTheirTaskThrows) {
    AsyncMutex mutex;
    AsyncRwLock lock;
    AsyncSemaphore slots(2);
    auto throwing = [&]() -> Task<void> {
        auto m = co_await mutex.lock();
        auto w = co_await lock.write();
        auto p = co_await slots.acquire(2);
        throw std::runtime_error("task failed");
    };
    EXPECT_THROW(block_on(throwing()), std::runtime_error);
    EXPECT_TRUE(mutex.try_lock().owns_lock());
    EXPECT_TRUE(lock.try_write().owns_lock());
    EXPECT_EQ(slots.available_permits(), 2u);
}

TEST(Notify, KeepsOnePermitGivenWhileNobodyWaits) {
    Notify notify;
    notify.notify_one();
    notify.notify_one();  // still one permit
    block_on(notify.notified());

    std::atomic<bool> woke{false};
    auto waiting = asio::co_spawn(
        async_pool(),
        [&]() -> Task<void> {
            co_await notify.notified();
            woke = true;
        },
        asio::use_future);
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    notify.notify_one();
    waiting.get();
    EXPECT_TRUE(woke.load());
}

TEST(Runtime, SpawnBlockingAnswersTheWorkResult) {
    int value = block_on([]() -> Task<int> { co_return co_await spawn_blocking([] { return 42; }); }());
    EXPECT_EQ(value, 42);
}

// Work that owns memory is destroyed exactly once (a double destruction of
// the captured text is what the sanitizers would report). The work is a
// named local: GCC 12 also destroys a by-value temporary of an awaited
// expression twice, so callers keep such arguments out of co_await lines.
TEST(Runtime, SpawnBlockingDestroysOwningWorkOnce) {
    auto owned = std::make_shared<std::string>(64, 'x');
    std::weak_ptr<std::string> watch = owned;
    auto task = [](std::shared_ptr<std::string> shared, std::string text) -> Task<std::size_t> {
        auto work = [shared = std::move(shared), text = std::move(text)] {
            return shared->size() + text.size();
        };
        co_return co_await spawn_blocking(std::move(work));
    };
    EXPECT_EQ(block_on(task(std::move(owned), std::string(100, 'y'))), 164u);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tavik::runtime
