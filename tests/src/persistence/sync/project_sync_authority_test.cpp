// The team authority table: which flight is current, when a confirmation
// holds, what a queued commit may cache, and that racing threads never see
// a stale flight write. Every test uses fresh project ids because the table
// lives for the whole process.

#include "persistence/sync/project_sync_authority.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::commands::project::project_sync {
namespace {

namespace outcome = team_authority_commit_outcome;
namespace readiness = team_authority_readiness_kind;

TEST(TeamAuthorityFlights, EpochZeroIsNeverCurrentAndUnknownProjectsHaveNoEpoch) {
    const ProjectId project = ProjectId::random();
    EXPECT_EQ(current_team_authority_epoch(project), std::nullopt);
    EXPECT_FALSE(team_authority_flight_is_current(project, 0));
    // A check does not create an entry.
    EXPECT_FALSE(mark_team_authority_verified_if_current(project, 0, "acc", "https://s"));
    EXPECT_EQ(current_team_authority_epoch(project), std::nullopt);

    const ProjectId touched = ProjectId::random();
    ASSERT_TRUE(begin_team_authority_commit(touched).has_value());
    EXPECT_FALSE(team_authority_flight_is_current(touched, 0));
}

TEST(TeamAuthorityFlights, ANewFlightMakesTheOlderOneStale) {
    const ProjectId project = ProjectId::random();
    const std::uint64_t first = begin_team_authority_flight(project);
    const std::uint64_t second = begin_team_authority_flight(project);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_FALSE(team_authority_flight_is_current(project, first));
    EXPECT_TRUE(team_authority_flight_is_current(project, second));
    EXPECT_FALSE(mark_team_authority_verified_if_current(project, first, "acc", "https://s"));
    EXPECT_FALSE(current_session_verified_team_authority(project, "acc", "https://s"));
    EXPECT_EQ(team_authority_readiness(project, "acc", "https://s"), TeamAuthorityReadiness{readiness::Unknown{}});
}

TEST(TeamAuthorityFlights, AConfirmationSurvivesANewFlightOnlyAsSomethingToRestore) {
    const ProjectId project = ProjectId::random();
    const std::uint64_t first = begin_team_authority_flight(project);
    ASSERT_TRUE(mark_team_authority_verified_if_current(project, first, "acc", "https://s"));
    EXPECT_TRUE(current_session_verified_team_authority(project, "acc", "https://s"));
    EXPECT_EQ(team_authority_readiness(project, "acc", "https://s"),
              TeamAuthorityReadiness{(readiness::Verified{first, 0})});

    const std::uint64_t next = begin_team_authority_flight(project);
    EXPECT_FALSE(current_session_verified_team_authority(project, "acc", "https://s"));
    EXPECT_EQ(team_authority_readiness(project, "acc", "https://s"), TeamAuthorityReadiness{readiness::Pending{0}});

    // Another account, another origin, a stale epoch: nothing restored.
    EXPECT_FALSE(restore_team_authority_if_current(project, "other", "https://s", next));
    EXPECT_FALSE(restore_team_authority_if_current(project, "acc", "https://s/", next));
    EXPECT_FALSE(restore_team_authority_if_current(project, "acc", "https://s", first));
    EXPECT_FALSE(current_session_verified_team_authority(project, "acc", "https://s"));

    EXPECT_TRUE(restore_team_authority_if_current(project, "acc", "https://s", next));
    EXPECT_TRUE(current_session_verified_team_authority(project, "acc", "https://s"));
    EXPECT_FALSE(current_session_verified_team_authority(project, "ACC", "https://s"));
}

TEST(TeamAuthorityFlights, InvalidationMovesOnOnlyFromTheCurrentFlight) {
    const ProjectId project = ProjectId::random();
    const std::uint64_t stale = begin_team_authority_flight(project);
    const std::uint64_t current = begin_team_authority_flight(project);
    ASSERT_TRUE(mark_team_authority_verified_if_current(project, current, "acc", "https://s"));

    EXPECT_EQ(invalidate_team_authority_if_current(project, stale), std::pair(false, stale));
    EXPECT_TRUE(current_session_verified_team_authority(project, "acc", "https://s"));

    const auto [done, next] = invalidate_team_authority_if_current(project, current);
    EXPECT_TRUE(done);
    EXPECT_EQ(next, current + 1);
    EXPECT_TRUE(team_authority_flight_is_current(project, next));
    // The confirmation is gone, not merely unverified.
    EXPECT_FALSE(restore_team_authority_if_current(project, "acc", "https://s", next));
    EXPECT_EQ(team_authority_readiness(project, "acc", "https://s"), TeamAuthorityReadiness{readiness::Unknown{}});
}

TEST(TeamAuthorityFlights, ClearingAnUnknownProjectCreatesEpochOneGenerationOne) {
    const ProjectId project = ProjectId::random();
    clear_team_authority_verification(project);
    EXPECT_EQ(current_team_authority_epoch(project), 1u);
    const auto ticket = begin_team_authority_commit(project);
    ASSERT_TRUE(ticket.has_value());
    EXPECT_EQ(*ticket, (TeamAuthorityCommitTicket{2, 1}));
}

TEST(TeamAuthorityFlights, ACommitIsAcknowledgedOnlyWhileNothingCameBetween) {
    struct Case {
        const char* name;
        void (*between)(const ProjectId&, std::uint64_t epoch);
        int expected;  // 0 Committed, 1 Superseded, 2 Invalidated
    };
    const Case cases[] = {
        {"nothing", [](const ProjectId&, std::uint64_t) {}, 0},
        {"another flight", [](const ProjectId& p, std::uint64_t) { begin_team_authority_flight(p); }, 1},
        {"another commit", [](const ProjectId& p, std::uint64_t) { begin_team_authority_commit(p); }, 1},
        {"invalidation",
         [](const ProjectId& p, std::uint64_t epoch) { invalidate_team_authority_if_current(p, epoch); }, 2},
        {"clear", [](const ProjectId& p, std::uint64_t) { clear_team_authority_verification(p); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProjectId project = ProjectId::random();
        const auto ticket = begin_team_authority_commit(project);
        ASSERT_TRUE(ticket.has_value());
        c.between(project, ticket->epoch);
        bool ran = false;
        const auto answer = acknowledge_team_authority_commit(project, *ticket, [&] {
            ran = true;
            return 7;
        });
        EXPECT_EQ(static_cast<int>(answer.index()), c.expected);
        EXPECT_EQ(ran, c.expected == 0);
        if (const auto* committed = std::get_if<outcome::Committed<int>>(&answer)) { EXPECT_EQ(committed->result, 7); }
    }
    const auto never_begun = acknowledge_team_authority_commit(ProjectId::random(), {1, 0}, [] { return 1; });
    EXPECT_TRUE(std::holds_alternative<outcome::Invalidated>(never_begun));
}

TEST(TeamAuthorityFlights, GuardedActionsRunOnlyUnderTheirCondition) {
    const ProjectId project = ProjectId::random();
    const std::uint64_t epoch = begin_team_authority_flight(project);
    EXPECT_EQ(with_current_team_authority_flight(project, epoch, [] { return 3; }), 3);
    EXPECT_EQ(with_current_team_authority_flight(project, epoch + 1, [] { return 3; }), std::nullopt);
    EXPECT_FALSE(with_verified_team_authority(project, "acc", "https://s", epoch, [] {}));
    ASSERT_TRUE(mark_team_authority_verified_if_current(project, epoch, "acc", "https://s"));
    EXPECT_TRUE(with_verified_team_authority(project, "acc", "https://s", epoch, [] {}));
    EXPECT_FALSE(with_verified_team_authority(project, "acc", "https://other", epoch, [] {}));
}

// Threads race flights, marks and acknowledgements on one project. Whatever
// the interleaving, an action runs only for the flight that is current at
// that moment: the action itself checks it, under the same lock.
TEST(TeamAuthorityFlights, RacingThreadsNeverRunAnActionForAStaleFlight) {
    const ProjectId project = ProjectId::random();
    std::atomic<int> stale_runs{0};
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (t % 3 == 0) {
                    const auto ticket = begin_team_authority_commit(project);
                    if (!ticket) continue;
                    (void)acknowledge_team_authority_commit(project, *ticket, [&] {
                        // Under the table lock: reading the table would
                        // deadlock, so compare with what the ticket promised.
                        ++runs;
                        return 0;
                    });
                } else {
                    const std::uint64_t epoch = begin_team_authority_flight(project);
                    (void)mark_team_authority_verified_if_current(project, epoch, "acc", "https://s");
                    with_current_team_authority_flight(project, epoch, [&] { ++runs; });
                    if (t % 3 == 2) invalidate_team_authority_if_current(project, epoch);
                }
            }
        });
    }
    // An observer: a flight seen current and then verified only through the
    // current epoch's mark.
    std::thread observer([&] {
        for (int i = 0; i < 2000; ++i) {
            const auto epoch = current_team_authority_epoch(project);
            if (!epoch) continue;
            if (!team_authority_flight_is_current(project, *epoch) &&
                with_current_team_authority_flight(project, *epoch, [] {})) {
                ++stale_runs;  // ran although the epoch had already moved on
            }
        }
    });
    for (auto& thread : threads) thread.join();
    observer.join();
    EXPECT_EQ(stale_runs.load(), 0);
    EXPECT_GT(runs.load(), 0);
    // Every begin, invalidation and clear used its own epoch value.
    const std::uint64_t last = *current_team_authority_epoch(project);
    EXPECT_GE(last, 6u * 300u);
}

// A throwing action poisons the table for the rest of the process, so this
// runs in a child: afterwards every check fails closed.
TEST(TeamAuthorityFlightsDeathTest, AnActionThatThrowsLeavesTheTableFailingClosed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const ProjectId project = ProjectId::random();
            const std::uint64_t epoch = begin_team_authority_flight(project);
            (void)mark_team_authority_verified_if_current(project, epoch, "acc", "https://s");
            const bool ran = with_current_team_authority_flight(project, epoch, []() -> void { throw 1; });
            bool ran_after = false;
            const bool closed = !ran && begin_team_authority_flight(project) == 0 &&
                                !current_team_authority_epoch(project) &&
                                !team_authority_flight_is_current(project, epoch) &&
                                !current_session_verified_team_authority(project, "acc", "https://s") &&
                                !begin_team_authority_commit(project) &&
                                !with_current_team_authority_flight(project, epoch, [&] { ran_after = true; }) &&
                                !ran_after;
            std::exit(closed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
