// The idle exit of background launches: only the latest arm's check acts,
// a user launch is never armed, and what the check sees decides between
// quitting, checking again and staying.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "commands/app_handlers/windows.hpp"
#include "control/idle_exit.hpp"
#include "platform/launch_mode.hpp"
#include "support/fake_shell.hpp"

namespace tavik::control::idle {
namespace {

using namespace std::chrono_literals;

TEST(IdleExitDecision, Table) {
    struct Case {
        Observation seen;
        Decision decision;
    } cases[] = {
        {{false, false, true, false}, Decision::Quit},
        {{true, false, true, false}, Decision::CheckAgain},
        {{false, true, true, false}, Decision::StayUnsaved},
        {{true, true, true, false}, Decision::StayUnsaved},
        {{false, false, true, true}, Decision::Stay},
        {{false, true, true, true}, Decision::StayUnsaved},
        {{false, false, false, false}, Decision::Stay},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide(c.seen), c.decision) << c.seen.render_busy << c.seen.unsaved << c.seen.background
                                               << c.seen.sessions;
    }
}

struct IdleProbe {
    std::atomic<int> observed{0};
    std::atomic<int> quits{0};
    std::atomic<int> render_checks_left{0};
    std::atomic<bool> unsaved{false};
};

std::shared_ptr<IdleExit> probe_state(const std::shared_ptr<IdleProbe>& probe) {
    auto state = std::make_shared<IdleExit>();
    state->wait = 300ms;
    state->observe = [probe]() -> runtime::Task<Observation> {
        ++probe->observed;
        Observation seen;
        seen.background = true;
        seen.unsaved = probe->unsaved.load();
        if (probe->render_checks_left.load() > 0) {
            --probe->render_checks_left;
            seen.render_busy = true;
        }
        co_return seen;
    };
    state->quit = [probe] { ++probe->quits; };
    return state;
}

// Waits generously for `done`, then a little longer so that a wrong extra
// check would have had time to show.
template <class F>
bool settles(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(700ms);
    return true;
}

class IdleExitArm : public ::testing::Test {
protected:
    void TearDown() override { app_handlers::QUIT_CONFIRMED.store(false); }
    test::FakeShell& shell = test::FakeShell::make();
    std::shared_ptr<IdleProbe> probe = std::make_shared<IdleProbe>();
};

TEST_F(IdleExitArm, OnlyTheLatestArmChecksAndQuits) {
    shell.managed().manage(std::make_shared<launch_mode::LaunchMode>(true));
    shell.managed().manage(probe_state(probe));
    arm(shell);
    arm(shell);
    arm(shell);
    ASSERT_TRUE(settles([&] { return probe->quits.load() > 0; }));
    EXPECT_EQ(probe->observed.load(), 1);
    EXPECT_EQ(probe->quits.load(), 1);
    EXPECT_TRUE(app_handlers::QUIT_CONFIRMED.load());
}

TEST_F(IdleExitArm, ARenderingLaunchChecksAgainThenQuits) {
    shell.managed().manage(std::make_shared<launch_mode::LaunchMode>(true));
    shell.managed().manage(probe_state(probe));
    probe->render_checks_left = 2;
    arm(shell);
    ASSERT_TRUE(settles([&] { return probe->quits.load() > 0; }));
    EXPECT_EQ(probe->observed.load(), 3);
    EXPECT_EQ(probe->quits.load(), 1);
}

TEST_F(IdleExitArm, UnsavedProjectsStayUntilArmedAgain) {
    shell.managed().manage(std::make_shared<launch_mode::LaunchMode>(true));
    shell.managed().manage(probe_state(probe));
    probe->unsaved = true;
    arm(shell);
    ASSERT_TRUE(settles([&] { return probe->observed.load() > 0; }));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(probe->observed.load(), 1);  // not armed again by itself
    EXPECT_EQ(probe->quits.load(), 0);
    EXPECT_FALSE(app_handlers::QUIT_CONFIRMED.load());
}

TEST_F(IdleExitArm, AUserLaunchIsNeverArmed) {
    shell.managed().manage(std::make_shared<launch_mode::LaunchMode>(false));
    shell.managed().manage(probe_state(probe));
    arm(shell);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(probe->observed.load(), 0);
    EXPECT_EQ(probe->quits.load(), 0);
}

TEST_F(IdleExitArm, ALaunchTheUserOpenedStopsAtTheNextCheck) {
    auto mode = std::make_shared<launch_mode::LaunchMode>(true);
    shell.managed().manage(mode);
    auto state = probe_state(probe);
    // The real observation reads the launch mode again when it wakes.
    state->observe = [seen_by = probe, mode]() -> runtime::Task<Observation> {
        ++seen_by->observed;
        Observation seen;
        seen.background = mode->is_background();
        co_return seen;
    };
    shell.managed().manage(state);
    arm(shell);
    mode->end_background();
    ASSERT_TRUE(settles([&] { return probe->observed.load() > 0; }));
    EXPECT_EQ(probe->quits.load(), 0);
}

TEST_F(IdleExitArm, TheApplicationsCheckQuitsThroughTheShell) {
    shell.managed().manage(std::make_shared<launch_mode::LaunchMode>(true));
    install(shell, 300ms);
    arm(shell);
    const auto exited = [&] {
        const auto calls = shell.calls();
        return std::find(calls.begin(), calls.end(), "exit 0") != calls.end();
    };
    ASSERT_TRUE(settles(exited));
    EXPECT_TRUE(app_handlers::QUIT_CONFIRMED.load());
}

}  // namespace
}  // namespace tavik::control::idle
