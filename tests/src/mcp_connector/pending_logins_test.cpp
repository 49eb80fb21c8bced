#include "mcp_connector/pending_logins.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace tavik::mcp_connector {
namespace {

bool end(ConnectorId id, std::uint64_t generation) {
    std::scoped_lock guard(runtime_lock());
    return end_login(runtime_state(), id, generation);
}

TEST(PendingLogins, NewerSignInCancelsTheOlderAndOnlyItCanEnd) {
    auto [first, first_flag] = begin_login(ConnectorId::runway);
    auto [second, second_flag] = begin_login(ConnectorId::runway);
    EXPECT_GT(second, first);
    EXPECT_TRUE(first_flag.cancelled());
    EXPECT_FALSE(second_flag.cancelled());
    EXPECT_FALSE(end(ConnectorId::runway, first));
    EXPECT_TRUE(end(ConnectorId::runway, second));
    EXPECT_FALSE(second_flag.cancelled());  // ending is not cancelling
    EXPECT_FALSE(cancel_login(ConnectorId::runway));
}

TEST(PendingLogins, CancelOnlyTheConnectorAskedAndOnlyWhileSomebodyWaits) {
    auto [kling, kling_flag] = begin_login(ConnectorId::kling);
    auto [artlist, artlist_flag] = begin_login(ConnectorId::artlist);
    EXPECT_TRUE(cancel_login(ConnectorId::kling));
    EXPECT_FALSE(cancel_login(ConnectorId::kling));
    EXPECT_TRUE(kling_flag.cancelled());
    EXPECT_FALSE(artlist_flag.cancelled());

    // A sign-in whose task has gone holds no receiver: nothing to cancel.
    std::optional<std::pair<std::uint64_t, CancelReceiver>> gone(begin_login(ConnectorId::magnific));
    gone.reset();
    EXPECT_FALSE(cancel_login(ConnectorId::magnific));
    EXPECT_TRUE(end(ConnectorId::artlist, artlist));
    (void)kling;
}

TEST(PendingLogins, WaitingReceiverWakesWhenCancelled) {
    auto [generation, flag] = begin_login(ConnectorId::higgsfield);
    std::thread canceller([] { cancel_login(ConnectorId::higgsfield); });
    EXPECT_TRUE(flag.wait_for(std::chrono::minutes(1)));
    canceller.join();
    (void)generation;
}

}  // namespace
}  // namespace tavik::mcp_connector
