// The per-project ordering of team authority operations: one holder per
// project at a time, served in arrival order, projects independent, a guard
// that may be released from another task, and a broken gate map that
// refuses with its own text.

#include "persistence/sync/team_authority_order.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace tavik::commands::project::team_authority_order {
namespace {

using namespace std::chrono_literals;
using types::project_model::ProjectId;

ProjectId order_test_project() { return ProjectId::random(); }

OrderGuard order_test_take(const ProjectId& project) {
    auto held = runtime::block_on(lock(project));
    EXPECT_TRUE(held) << held.error();
    return held ? std::move(*held) : OrderGuard();
}

// Starts a task that takes the gate and records its number, and waits until
// it is parked, so tasks queue in the order they are started.
std::future<void> order_test_queued_taker(const ProjectId& project, std::vector<int>& order, std::mutex& order_lock, int n) {
    const std::size_t before = testing::waiting(project);
    auto done = asio::co_spawn(
        runtime::async_pool(),
        [](ProjectId p, std::vector<int>* log, std::mutex* log_lock, int i) -> runtime::Task<void> {
            auto held = co_await lock(p);
            EXPECT_TRUE(held);
            std::lock_guard l(*log_lock);
            log->push_back(i);
        }(project, &order, &order_lock, n),
        asio::use_future);
    while (testing::waiting(project) < before + 1) std::this_thread::sleep_for(100us);
    return done;
}

TEST(TeamAuthorityOrder, OneHolderPerProjectServedInArrivalOrder) {
    const ProjectId project = order_test_project();
    const std::size_t gates_before = gate_count();
    OrderGuard first = order_test_take(project);
    EXPECT_EQ(gate_count(), gates_before + 1);

    std::vector<int> order;
    std::mutex order_lock;
    std::vector<std::future<void>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(order_test_queued_taker(project, order, order_lock, i));
    EXPECT_EQ(waiting.front().wait_for(50ms), std::future_status::timeout);
    {
        std::lock_guard l(order_lock);
        EXPECT_TRUE(order.empty());
    }
    first.release();
    for (auto& done : waiting) done.get();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Later locks reuse the one gate.
    OrderGuard again = order_test_take(project);
    EXPECT_EQ(gate_count(), gates_before + 1);
}

TEST(TeamAuthorityOrder, ProjectsAreIndependent) {
    OrderGuard a = order_test_take(order_test_project());
    OrderGuard b = order_test_take(order_test_project());
    EXPECT_TRUE(a.owns_lock());
    EXPECT_TRUE(b.owns_lock());
}

TEST(TeamAuthorityOrder, AGuardMovedIntoAnotherTaskFreesTheGateThere) {
    const ProjectId project = order_test_project();
    OrderGuard held = order_test_take(project);
    std::vector<int> order;
    std::mutex order_lock;
    auto next = order_test_queued_taker(project, order, order_lock, 7);
    auto releaser = asio::co_spawn(
        runtime::async_pool(),
        [](OrderGuard guard) -> runtime::Task<void> {
            co_await runtime::sleep_for(1ms);
            guard.release();
        }(std::move(held)),
        asio::use_future);
    releaser.get();
    next.get();
    EXPECT_EQ(order, (std::vector<int>{7}));
}

TEST(TeamAuthorityOrder, AnUnusableMapRefusesWithItsText) {
    testing::poison();
    auto refused = runtime::block_on(lock(order_test_project()));
    testing::heal();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Team authority ordering unavailable");
    EXPECT_TRUE(runtime::block_on(lock(order_test_project())));
}

}  // namespace
}  // namespace tavik::commands::project::team_authority_order
