#include "runtime/task_local.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "runtime/wake_signal.hpp"

namespace tavik::runtime {
namespace {

struct Tag {
    std::string name;
};

const TaskLocal<Tag> kTag{};

std::optional<std::string> seen() {
    const Tag* tag = kTag.get();
    if (tag == nullptr) return std::nullopt;
    return tag->name;
}

Task<std::optional<std::string>> read_after_waits(int waits) {
    for (int i = 0; i < waits; ++i) {
        co_await sleep_for(std::chrono::milliseconds(2));
        // Hop through the blocking pool and back: the value must follow.
        auto hop = spawn_blocking([] { return 0; });
        co_await std::move(hop);
    }
    co_return seen();
}

Task<std::vector<std::optional<std::string>>> scoped_then_outside() {
    std::vector<std::optional<std::string>> out;
    out.push_back(seen());
    auto inner = read_after_waits(5);
    auto scoped = kTag.scope(std::make_shared<const Tag>(Tag{"turn-1"}), std::move(inner));
    out.push_back(co_await std::move(scoped));
    out.push_back(seen());
    co_await sleep_for(std::chrono::milliseconds(1));
    out.push_back(seen());
    co_return out;
}

TEST(TaskLocal, FollowsTheTaskThroughWaitsAndIsGoneOutsideTheScope) {
    const auto values = block_on(scoped_then_outside());
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], std::nullopt);
    EXPECT_EQ(values[1], "turn-1");
    EXPECT_EQ(values[2], std::nullopt);
    EXPECT_EQ(values[3], std::nullopt);
}

Task<std::optional<std::string>> nested() {
    auto innermost = read_after_waits(2);
    auto inner = kTag.scope(std::make_shared<const Tag>(Tag{"inner"}), std::move(innermost));
    std::optional<std::string> got_inner = co_await std::move(inner);
    if (got_inner != "inner") co_return "wrong inner: " + got_inner.value_or("none");
    co_return seen();
}

TEST(TaskLocal, NestedScopeRestoresTheOuterValue) {
    auto outer = kTag.scope(std::make_shared<const Tag>(Tag{"outer"}), nested());
    EXPECT_EQ(block_on(std::move(outer)), "outer");
}

// Many tasks at once on the same pool threads each see only their own value.
TEST(TaskLocal, ConcurrentTasksSeeTheirOwnValues) {
    constexpr int kTasks = 32;
    std::atomic<int> mismatches{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < kTasks; ++i) {
        std::string name = "task-" + std::to_string(i);
        auto body = [](std::string expected, std::atomic<int>* bad, std::atomic<int>* done) -> Task<void> {
            auto reading = read_after_waits(10);
            auto scoped = kTag.scope(std::make_shared<const Tag>(Tag{expected}), std::move(reading));
            std::optional<std::string> got = co_await std::move(scoped);
            if (got != expected) bad->fetch_add(1);
            if (seen().has_value()) bad->fetch_add(1);
            done->fetch_add(1);
        };
        spawn(body(std::move(name), &mismatches, &finished));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished.load() < kTasks && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(finished.load(), kTasks);
    EXPECT_EQ(mismatches.load(), 0);
}

Task<std::pair<bool, bool>> wake_twice(WakeSignal signal) {
    // A notification given before the wait is kept for it.
    signal.notify();
    const bool first = co_await signal.wait_for(std::chrono::seconds(30));
    const bool second = co_await signal.wait_for(std::chrono::milliseconds(20));
    co_return std::pair{first, second};
}

Task<int> throw_inside_scope() {
    co_await sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("scoped work failed");
}

Task<std::optional<std::string>> seen_after_a_failed_scope() {
    auto inner = throw_inside_scope();
    auto scoped = kTag.scope(std::make_shared<const Tag>(Tag{"failing"}), std::move(inner));
    try {
        (void)co_await std::move(scoped);
    } catch (const std::runtime_error&) {
        co_return seen();
    }
    co_return "no failure";
}

TEST(TaskLocal, AFailureInsideTheScopeReachesTheCallerWithoutTheValue) {
    EXPECT_EQ(block_on(seen_after_a_failed_scope()), std::nullopt);
}

TEST(WakeSignal, KeepsAnEarlyNotificationAndTimesOutWithoutOne) {
    const auto [first, second] = block_on(wake_twice(WakeSignal{}));
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
}

TEST(WakeSignal, ANotifyFromAnotherThreadWakesTheWaiter) {
    WakeSignal signal;
    std::thread notifier([signal] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        signal.notify();
    });
    const auto started = std::chrono::steady_clock::now();
    const bool woken = block_on(signal.wait_for(std::chrono::seconds(60)));
    notifier.join();
    EXPECT_TRUE(woken);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace tavik::runtime
