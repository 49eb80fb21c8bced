// Start tokens, the start lock, the preroll record and the prepared cache
// of the playback frame-cache slot, including their races.

#include "preview/monitors/program/playback/cache/slot.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "src/commands/metal_preview/program/playback/cache/cache_fixture.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {
namespace {

using namespace std::chrono_literals;
using runtime::block_on;
using testing::CacheSpec;
using testing::make_cache;

std::optional<StartToken> issue(PlaybackFrameCacheSlot& slot, std::optional<std::uint64_t> generation = std::nullopt) {
    return block_on(slot.issue_start_token_for_generation(generation));
}

TEST(PlaybackSlotTokens, RequestGenerationsOrderOnlyThePagesRequests) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::uint64_t>> generations;
        std::vector<bool> accepted;
    };
    const std::vector<Case> cases = {
        {"a lower generation is refused", {5, 4}, {true, false}},
        {"an equal generation is accepted", {5, 5}, {true, true}},
        {"requests without a generation always pass", {5, std::nullopt, 4, std::nullopt}, {true, true, false, true}},
        {"a higher generation passes", {2, 9}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackFrameCacheSlot slot;
        StartToken last = 0;
        for (std::size_t i = 0; i < c.generations.size(); ++i) {
            const std::optional<StartToken> token = issue(slot, c.generations[i]);
            EXPECT_EQ(token.has_value(), c.accepted[i]) << i;
            if (token) {
                EXPECT_GT(*token, last);
                last = *token;
            }
            EXPECT_EQ(slot.latest_token(), last);  // a refusal leaves the latest one alone
        }
    }
}

TEST(PlaybackSlotTokens, TheFirstTokenIsOneAndNothingIsPublishedBeforeACommit) {
    PlaybackFrameCacheSlot slot;
    EXPECT_FALSE(slot.is_latest(0));
    // A failing predicate issues nothing and does not use up a number.
    EXPECT_EQ(block_on(slot.issue_start_token_if_current(std::nullopt, [] { return false; })), std::nullopt);
    EXPECT_EQ(issue(slot), std::optional<StartToken>(1));
    EXPECT_EQ(slot.published_token(), 0u);
    EXPECT_FALSE(slot.is_latest(slot.published_token()));
}

TEST(PlaybackSlotTokens, WithdrawingGivesTheFutureBackToThePublishedStartOnlyForTheLatestToken) {
    PlaybackFrameCacheSlot slot;
    const StartToken playing = *issue(slot);
    (void)slot.exchange_published_token(playing);
    const StartToken older = *issue(slot);
    const StartToken newer = *issue(slot);
    block_on(slot.withdraw_start(older));
    EXPECT_EQ(slot.latest_token(), newer);
    block_on(slot.withdraw_start(newer));
    EXPECT_EQ(slot.latest_token(), playing);
}

TEST(PlaybackSlotTokens, ConcurrentIssuersGetDistinctTokensAndTheLastInstallWins) {
    PlaybackFrameCacheSlot slot;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::set<StartToken> seen;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                const StartToken token = *issue(slot);
                (void)slot.install_if_latest(token, make_cache(CacheSpec{.token = token}));
                std::lock_guard lock(mutex);
                EXPECT_TRUE(seen.insert(token).second);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(seen.size(), 160u);
    EXPECT_EQ(slot.latest_token(), *seen.rbegin());
    // The issuer of the last token found it latest when it installed, and
    // every later install of an older token was refused.
    std::unique_ptr<PlaybackFrameCache> held = slot.take();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->start_token(), slot.latest_token());
}

TEST(PlaybackSlotCache, AStalePreparationsCacheIsDroppedNotInstalled) {
    PlaybackFrameCacheSlot slot;
    const StartToken preparing = *issue(slot);
    auto cache = make_cache(CacheSpec{.token = preparing});
    auto dropped = testing::dropped_flag(*cache);
    (void)issue(slot);  // a newer prepare or a stop
    EXPECT_FALSE(slot.install_if_latest(preparing, std::move(cache)));
    EXPECT_TRUE(dropped->load());
    EXPECT_FALSE(slot.has_cache());
}

TEST(PlaybackSlotCache, TakingForReuseEmptiesTheSlotAndAdoptsOnlyAFittingCache) {
    for (const bool fits : {true, false}) {
        SCOPED_TRACE(fits);
        PlaybackFrameCacheSlot slot;
        slot.install(make_cache(CacheSpec{.token = 4}));
        auto taken = slot.take_reusable_if(9, [&](const PlaybackFrameCache&) { return fits; });
        EXPECT_FALSE(slot.has_cache());
        EXPECT_EQ(taken != nullptr, fits);
        if (taken) {
            EXPECT_EQ(taken->start_token(), 9u);
        }
    }
}

TEST(PlaybackSlotCache, ThePlaybackThreadsTakeLeavesACacheThatDoesNotMatch) {
    PlaybackFrameCacheSlot slot;
    slot.install(make_cache(CacheSpec{.token = 4}));
    const auto of_start = [](StartToken token) {
        return [token](const PlaybackFrameCache& cache) { return cache.start_token() == token; };
    };
    EXPECT_EQ(slot.take_if(of_start(5)), nullptr);
    EXPECT_TRUE(slot.has_cache());
    auto taken = slot.take_if(of_start(4));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->start_token(), 4u);  // not adopted for another start
    EXPECT_FALSE(slot.has_cache());
}

TEST(PlaybackSlotCache, ClearingForAStartDropsOnlyThatStartsCache) {
    PlaybackFrameCacheSlot slot;
    slot.install(make_cache(CacheSpec{.token = 4}));
    slot.clear_if_start(5);
    EXPECT_TRUE(slot.has_cache());
    slot.clear_if_start(4);
    EXPECT_FALSE(slot.has_cache());
}

TEST(PlaybackSlotWork, WorkUnderTheLatestStartRunsOnlyForTheLatestTokenAndNeverWaits) {
    PlaybackFrameCacheSlot slot;
    const StartToken old_token = *issue(slot);
    const StartToken token = *issue(slot);
    EXPECT_EQ(slot.try_map_latest_start(token, [] { return 42; }), std::optional<int>(42));
    EXPECT_EQ(slot.try_map_latest_start(old_token, [] { return 42; }), std::nullopt);
    EXPECT_EQ(slot.with_latest_start_blocking(old_token, [] { return 1; }), std::nullopt);
    EXPECT_EQ(slot.with_latest_start_blocking(token, [] {}), std::optional<bool>(true));
    {
        // While a commit holds the gate the frame path gives up at once.
        PlaybackFrameCacheSlot::StartGuard gate = slot.lock_gate_blocking();
        bool ran = false;
        EXPECT_EQ(slot.try_map_latest_start(token, [&] { ran = true; }), std::nullopt);
        EXPECT_FALSE(ran);
    }
}

TEST(PlaybackSlotStartLock, AWaiterForTheStartLockGivesUpWhenANewerTokenIsIssued) {
    PlaybackFrameCacheSlot slot;
    const StartToken waiting = *issue(slot);
    auto held = std::make_optional(block_on(slot.lock_start(waiting)));
    auto waiter = std::async(std::launch::async, [&] { return block_on(slot.lock_start_if_latest(waiting)); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    (void)issue(slot);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(waiter.get().has_value());
    // The lock the abandoned waiter would have had is free once released.
    held.reset();
    auto again = std::async(std::launch::async, [&] { return block_on(slot.lock_start(0)); });
    EXPECT_EQ(again.wait_for(5s), std::future_status::ready);
}

TEST(PlaybackSlotStartLock, TheLatestWaiterGetsTheStartLockOnceItIsReleased) {
    PlaybackFrameCacheSlot slot;
    const StartToken token = *issue(slot);
    auto held = std::make_optional(block_on(slot.lock_start(token)));
    auto waiter = std::async(std::launch::async, [&] { return block_on(slot.lock_start_if_latest(token)); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    held.reset();
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    auto guard = waiter.get();
    ASSERT_TRUE(guard.has_value());
    EXPECT_TRUE(guard->owns_lock());
}

TEST(PlaybackSlotPreroll, PrerollMatchingHalfASecondAwayMatches) {
    PlaybackFrameCacheSlot slot;
    EXPECT_EQ(slot.preroll_matching(3.0), (PrerollMatch{false, 0}));
    slot.begin_preroll(6, 10.0);
    EXPECT_EQ(slot.preroll_matching(10.5), (PrerollMatch{true, 6}));
    EXPECT_EQ(slot.preroll_matching(9.5), (PrerollMatch{true, 6}));
    EXPECT_EQ(slot.preroll_matching(10.51), (PrerollMatch{false, 6}));
}

TEST(PlaybackSlotPreroll, EndingAnotherTokensPrerollKeepsItButWakesTheWaiters) {
    PlaybackFrameCacheSlot slot;
    slot.begin_preroll(6, 1.0);
    slot.end_preroll(5);
    EXPECT_TRUE(slot.preroll_matching(1.0).matches);
    // A waiter past its deadline answers false; another preroll's end does
    // not release it.
    EXPECT_FALSE(block_on(slot.wait_preroll(6, std::chrono::steady_clock::now() + 30ms)));
    auto waiter = std::async(std::launch::async, [&] {
        return block_on(slot.wait_preroll(6, std::chrono::steady_clock::now() + 2s));
    });
    EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
    slot.end_preroll(5);
    EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
    slot.end_preroll(6);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(block_on(slot.wait_preroll(7, std::chrono::steady_clock::now())));
}

TEST(PlaybackSlotCleanup, AnAbandonedStartDropsItsCacheAndGivesTheFutureBack) {
    PlaybackFrameCacheSlot slot;
    const StartToken playing = *issue(slot);
    (void)slot.exchange_published_token(playing);
    const StartToken abandoned = *issue(slot);
    slot.install(make_cache(CacheSpec{.token = abandoned}));
    block_on(slot.cleanup_abandoned_start(abandoned));
    EXPECT_FALSE(slot.has_cache());
    EXPECT_EQ(slot.latest_token(), playing);
    // The published start's own clean-up leaves everything in place.
    slot.install(make_cache(CacheSpec{.token = playing}));
    block_on(slot.cleanup_abandoned_start(playing));
    EXPECT_TRUE(slot.has_cache());
}

TEST(PlaybackSlotCleanup, ADroppedArmedGuardCleansUpAndADisarmedOneDoesNot) {
    auto slot = std::make_shared<PlaybackFrameCacheSlot>();
    const StartToken committed = *issue(*slot);
    { StartTokenCleanup guard(slot, committed); guard.disarm(); }
    (void)slot->exchange_published_token(0);
    for (int i = 0; i < 20; ++i) block_on(runtime::sleep_for(5ms));
    EXPECT_EQ(slot->latest_token(), committed);
    { StartTokenCleanup guard(slot, committed); }
    for (int i = 0; i < 200 && slot->latest_token() != 0; ++i) block_on(runtime::sleep_for(5ms));
    EXPECT_EQ(slot->latest_token(), 0u);
}

TEST(PlaybackSlotStop, AStopSupersedesEveryStartAndEmptiesTheSlot) {
    PlaybackFrameCacheSlot slot;
    const StartToken starting = *issue(slot);
    (void)slot.exchange_published_token(starting);
    slot.install(make_cache(CacheSpec{.token = starting}));
    runtime::AsyncMutex::Guard held = block_on(stop_program_playback_while_start_gated(slot));
    EXPECT_TRUE(held.owns_lock());
    EXPECT_FALSE(slot.is_latest(starting));
    EXPECT_FALSE(slot.has_cache());
    EXPECT_EQ(slot.published_token(), 0u);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache
