#include "runtime/sync.hpp"

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace tavik::runtime
