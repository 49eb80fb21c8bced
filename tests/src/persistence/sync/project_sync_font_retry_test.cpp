#include "persistence/sync/project_sync_font_retry.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/dispatch.hpp"
#include "persistence/sync/project_sync_media_commands.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::commands::project::project_sync_font_retry {
namespace {

using namespace std::chrono_literals;

// A clock the test moves; sleepers wake once it reaches their time.
struct HandClock final : FontRetryClock {
    std::atomic<RetryClock::rep> ticks{0};
    RetryClock::time_point now() override { return RetryClock::time_point(RetryClock::duration(ticks.load())); }
    runtime::Task<void> sleep_until(RetryClock::time_point due) override {
        while (now() < due) co_await runtime::sleep_for(2ms);
    }
    void set(std::chrono::seconds at) { ticks.store(RetryClock::duration(at).count()); }
};

RetryClock::time_point at(std::chrono::seconds s) { return RetryClock::time_point(RetryClock::duration(s)); }

class FontRetry : public ::testing::Test {
protected:
    void SetUp() override {
        set_font_retry_clock(clock_);
        set_font_pass_starter([this](platform::AppHandle*, std::shared_ptr<state::ProjectSession>, const utils::Uuid& p) {
            std::lock_guard held(mutex_);
            passes_.push_back(p);
        });
        state::manage_project_sessions(app_.managed(), sessions_);
        ASSERT_TRUE(project_sync_media::register_project_sync_media_commands(dispatcher_));
    }
    void TearDown() override {
        set_font_pass_starter({});
        set_font_retry_clock(nullptr);
    }
    std::size_t passes() {
        std::lock_guard held(mutex_);
        return passes_.size();
    }
    // Waits (generously) until `n` passes were started.
    bool wait_passes(std::size_t n) {
        for (int i = 0; i < 5000 && passes() < n; ++i) std::this_thread::sleep_for(2ms);
        return passes() >= n;
    }
    std::shared_ptr<state::ProjectSession> window() { return sessions_->session_of(*main_); }
    std::string call(const std::string& command) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(command, nlohmann::json::object(), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    std::shared_ptr<HandClock> clock_ = std::make_shared<HandClock>();
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> main_ = state::app::testing::make_main_state();
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(main_);
    ipc::CommandDispatcher dispatcher_;
    std::mutex mutex_;
    std::vector<utils::Uuid> passes_;
    utils::Uuid project_ = utils::Uuid::v4();
};

TEST_F(FontRetry, ThreeRetriesAfter30_120And600SecondsThenNone) {
    const std::string key = ".tavik/fonts/Face.ttf";
    EXPECT_EQ(record_font_failure(project_, key, at(0s)), at(30s));
    // Before its time a failure keeps the count and the due time.
    EXPECT_EQ(record_font_failure(project_, key, at(10s)), at(30s));
    EXPECT_EQ(failures_of(project_, key), 1u);
    EXPECT_EQ(record_font_failure(project_, key, at(31s)), at(151s));
    EXPECT_EQ(record_font_failure(project_, key, at(152s)), at(752s));
    EXPECT_EQ(record_font_failure(project_, key, at(753s)), std::nullopt);
    EXPECT_EQ(failures_of(project_, key), 4u);
    EXPECT_EQ(record_font_failure(project_, key, at(900s)), std::nullopt);
    EXPECT_EQ(failures_of(project_, key), 5u);
    note_received(project_, key);
    EXPECT_EQ(failures_of(project_, key), 0u);
}

TEST_F(FontRetry, AnEarlierRetryReplacesTheScheduleAndEveryTaskStartsItsPass) {
    // Three failures of one font: the third is due 600 s after it.
    const std::string slow = ".tavik/fonts/Slow.ttf";
    (void)record_font_failure(project_, slow, at(0s));
    (void)record_font_failure(project_, slow, at(40s));
    clock_->set(200s);
    note_failed(&app_, window(), project_, slow);
    EXPECT_EQ(scheduled_retry(project_), at(800s));
    // A first failure of another font is due at 230 s: it replaces the schedule.
    note_failed(&app_, window(), project_, ".tavik/fonts/Fast.ttf");
    EXPECT_EQ(scheduled_retry(project_), at(230s));
    // A further failure due later starts no third task.
    note_failed(&app_, window(), project_, ".tavik/fonts/Later.ttf");
    EXPECT_EQ(scheduled_retry(project_), at(230s));

    clock_->set(229s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passes(), 0u);
    clock_->set(230s);
    ASSERT_TRUE(wait_passes(1));
    EXPECT_EQ(scheduled_retry(project_), std::nullopt);
    clock_->set(800s);
    ASSERT_TRUE(wait_passes(2));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passes(), 2u);
}

TEST_F(FontRetry, AFailureAfterItsWindowClosedIsCountedButSchedulesNothing) {
    auto closed = std::make_shared<state::ProjectSession>(state::app::testing::make_main_state());
    note_failed(&app_, closed, project_, ".tavik/fonts/Face.ttf");
    EXPECT_EQ(failures_of(project_, ".tavik/fonts/Face.ttf"), 1u);
    EXPECT_EQ(scheduled_retry(project_), std::nullopt);
}

TEST_F(FontRetry, AWindowClosedWhileTheRetryWaitsStartsNoPass) {
    auto other = sessions_->open("editor-2", state::app::testing::make_main_state());
    note_failed(&app_, other, project_, ".tavik/fonts/Face.ttf");
    ASSERT_EQ(scheduled_retry(project_), at(30s));
    sessions_->close("editor-2");
    clock_->set(30s);
    for (int i = 0; i < 5000 && scheduled_retry(project_); ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(scheduled_retry(project_), std::nullopt);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(passes(), 0u);
}

TEST_F(FontRetry, RetryProjectFontsForgetsTheProjectsFailuresAndStartsAPass) {
    EXPECT_EQ(call("retry_project_fonts"), R"(error:{"code":"EditRejected","details":"No active project"})");
    EXPECT_EQ(passes(), 0u);
    runtime::block_on([](state::app::AppState& s, types::project_model::ProjectId id) -> runtime::Task<void> {
        auto slot = co_await s.project.project_id.write();
        *slot = id;
    }(*main_, types::project_model::ProjectId(project_)));
    const utils::Uuid other = utils::Uuid::v4();
    (void)record_font_failure(project_, ".tavik/fonts/A.ttf", at(0s));
    (void)record_font_failure(project_, ".tavik/fonts/B.ttf", at(0s));
    (void)record_font_failure(other, ".tavik/fonts/A.ttf", at(0s));
    EXPECT_EQ(call("retry_project_fonts"), "json:null");
    EXPECT_EQ(failures_of(project_, ".tavik/fonts/A.ttf"), 0u);
    EXPECT_EQ(failures_of(project_, ".tavik/fonts/B.ttf"), 0u);
    EXPECT_EQ(failures_of(other, ".tavik/fonts/A.ttf"), 1u);
    ASSERT_EQ(passes(), 1u);
    EXPECT_EQ(passes_[0], project_);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_font_retry
