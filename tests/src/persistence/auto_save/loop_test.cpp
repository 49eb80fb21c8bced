// The auto-save loop on the manual clock (first tick one interval after the
// start, switched off it only waits, a preference change restarts the wait,
// a restart leaves one loop), and the report of a tick: the event
// "auto-save-failed" for every failure or pause, a pause logged once.

#include "persistence/auto_save/loop.hpp"

#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../ipc/ipc_test_support.hpp"
#include "commands/auto_save/auto_save_commands.hpp"
#include "src/commands/auto_save/manual_clock_probe.hpp"
#include "runtime/sync.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"

namespace tavik::commands::auto_save {
namespace {

using testing::ClockProbe;
using Ms = std::chrono::milliseconds;
using std::chrono::seconds;

class AutoSaveLoop : public ::testing::Test {
protected:
    void SetUp() override {
        state::manage_project_sessions(app_.managed(), sessions_);
        watch(state_);
    }
    // Remembers how many hold the window's edit notification before any task
    // takes it, to see at the end that the tasks let it go.
    void watch(const std::shared_ptr<state::app::AppState>& window) {
        windows_.emplace_back(window, window->project.dirty->wake().use_count());
    }
    // Closing each window's channel ends its loop and its save-on-edit task;
    // waiting for both leaves no task suspended when the process exits
    // (LeakSanitizer would count its frame as a leak).
    void TearDown() override {
        for (const auto& [window, holders] : windows_) close_channel(*window);
        for (const auto& probe : probes_) probe->await_end();
        for (const auto& [window, holders] : windows_) {
            const std::shared_ptr<runtime::Notify> marks = window->project.dirty->wake();
            for (int i = 0; i < 1000 && marks.use_count() > holders; ++i) std::this_thread::sleep_for(Ms{10});
            EXPECT_EQ(marks.use_count(), holders) << "the save-on-edit task still waits for edits";
        }
    }
    static void close_channel(state::app::AppState& window) {
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            std::shared_ptr<runtime::Notify> dropped;
            auto wake = co_await s.project.auto_save.loop_wake.lock();
            dropped = std::exchange(*wake, nullptr);
        }(window));
    }

    LoopWork work(const std::shared_ptr<ClockProbe>& probe) {
        probes_.push_back(probe);
        LoopWork w;
        auto ticks = ticks_;
        w.tick = [probe, ticks](std::shared_ptr<state::app::AppState>) -> runtime::Task<void> {
            probe->record(*ticks);
            co_return;
        };
        w.before_wait = [probe](testing::TimePoint d) { probe->waiting(d); };
        w.ended = [probe] { probe->ended(); };
        return w;
    }
    void start() {
        start_auto_save_loop_with(app_, state_, work(probe_));
        probe_->await_wait(1);
        // The preference commands reach the loop through the installed sender.
        for (int i = 0; i < 10000 && !installed(); ++i) runtime::block_on(runtime::sleep_for(Ms{1}));
        ASSERT_TRUE(installed());
    }
    bool installed() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<bool> {
            auto wake = co_await s.project.auto_save.loop_wake.lock();
            co_return *wake != nullptr;
        }(*state_));
    }
    std::vector<Ms> ticks() const { return *ticks_; }
    void set(std::uint64_t interval_secs, bool enabled) {
        const int seen = probe_->waits();
        runtime::block_on(apply_auto_save_preference(*sessions_, interval_secs, enabled));
        probe_->await_wait(seen + 1);
    }

    testing::ManualClock clock_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Cut");
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(state_);
    std::shared_ptr<ClockProbe> probe_ = std::make_shared<ClockProbe>();
    std::shared_ptr<std::vector<Ms>> ticks_ = std::make_shared<std::vector<Ms>>();
    std::vector<std::pair<std::shared_ptr<state::app::AppState>, long>> windows_;
    std::vector<std::shared_ptr<ClockProbe>> probes_;
};

TEST_F(AutoSaveLoop, TheFirstTickComesOneFullIntervalAfterTheStart) {
    start();
    probe_->advance_to(Ms{299'000});
    EXPECT_TRUE(ticks().empty());
    probe_->advance_to(Ms{650'000});
    EXPECT_EQ(ticks(), (std::vector<Ms>{Ms{300'000}, Ms{600'000}}));
}

TEST_F(AutoSaveLoop, SwitchedOffItOnlyWaitsAndSwitchingOnRestartsTheWait) {
    state_->project.auto_save.enabled.store(false);
    start();
    probe_->advance_to(Ms{900'000});
    EXPECT_TRUE(ticks().empty());
    set(300, true);  // at 900 s
    probe_->advance_to(Ms{1'199'000});
    EXPECT_TRUE(ticks().empty());
    probe_->advance_to(Ms{1'200'000});
    EXPECT_EQ(ticks(), std::vector<Ms>{Ms{1'200'000}});
}

TEST_F(AutoSaveLoop, AShorterIntervalCountsFromTheChange) {
    start();
    probe_->advance_to(Ms{250'000});
    set(60, true);
    probe_->advance_to(Ms{320'000});
    EXPECT_EQ(ticks(), std::vector<Ms>{Ms{310'000}});
}

TEST_F(AutoSaveLoop, ARestartEndsThePreviousLoopAndLeavesOneRunning) {
    start();
    auto second = std::make_shared<ClockProbe>();
    start_auto_save_loop_with(app_, state_, work(second));
    second->await_wait(1);
    probe_->await_end();
    second->advance_to(Ms{300'000});
    EXPECT_EQ(ticks(), std::vector<Ms>{Ms{300'000}});
}

TEST_F(AutoSaveLoop, AClosedWindowsLoopStopsAtItsNextTurn) {
    auto other = state_->sibling(state::app::testing::project_named("Other"), 100);
    watch(other);
    sessions_->open("editor-2", other);
    start_auto_save_loop_with(app_, other, work(probe_));
    probe_->await_wait(1);
    sessions_->close("editor-2");
    probe_->advance_to(Ms{300'000});  // the tick that was due still runs
    probe_->await_end();
    EXPECT_EQ(ticks(), std::vector<Ms>{Ms{300'000}});
}

class AutoSaveReport : public ::testing::Test {
protected:
    std::vector<nlohmann::json> failures() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : app_.emitted()) {
            if (e.event == AUTO_SAVE_FAILED_EVENT) out.push_back(e.payload);
        }
        return out;
    }
    std::size_t logged(const log::Capture& capture, std::string_view message) const {
        std::size_t n = 0;
        for (const log::Record& r : capture.records()) n += r.message == message;
        return n;
    }
    void report(const Result<AutoSaveOutcome>& result) { runtime::block_on(report_tick(app_, *state_, result)); }

    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Cut");
};

TEST_F(AutoSaveReport, APauseIsSentEveryTimeAndLoggedOnceUntilAnErrorIntervenes) {
    log::Capture capture;
    const std::string why = std::string(kSnapshotRefusalPrefix) + "Project corrupted: bad entry";
    report(AutoSavePaused{why});
    report(AutoSavePaused{why});
    report(AutoSaveSaved{});
    report(AutoSaveSkipped{});
    EXPECT_EQ(logged(capture, "Auto-save paused"), 1u);
    report(std::unexpected(TavikError::io("write snapshot media index: disk gone")));
    report(AutoSavePaused{why});
    EXPECT_EQ(logged(capture, "Auto-save paused"), 2u);
    EXPECT_EQ(logged(capture, "Auto-save failed"), 1u);

    const auto sent = failures();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], (nlohmann::json{{"paused", true}, {"message", why}, {"project_path", nullptr}}));
    EXPECT_EQ(sent[2], (nlohmann::json{{"paused", false},
                                       {"message", "IO error: write snapshot media index: disk gone"},
                                       {"project_path", nullptr}}));
}

TEST_F(AutoSaveReport, TheEventNamesTheProjectPathAtReportTime) {
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path = "/films/cut/.tavik/project.tavik";
    }(*state_));
    report(std::unexpected(TavikError::edit_rejected("busy")));
    const auto sent = failures();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["project_path"], "/films/cut/.tavik/project.tavik");
    EXPECT_EQ(sent[0]["paused"], false);
}

}  // namespace
}  // namespace tavik::commands::auto_save
