#include "runtime/sync.hpp"

#include <atomic>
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
