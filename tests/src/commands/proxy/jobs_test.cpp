// The window's proxy generation job: its state machine, its events, and the
// two commands that read and cancel it, through the dispatcher.

#include "commands/proxy/jobs.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/proxy/proxy_commands.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::proxy {
namespace {

class ProxyJobs : public ::testing::Test {
protected:
    void SetUp() override {
        state::manage_project_sessions(app_.managed(), sessions_);
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    std::string call(const std::string& command) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(command, nlohmann::json::object(), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : app_.emitted()) {
            if (e.event == PROXY_GENERATION_STATUS_EVENT) out.push_back(e.payload);
        }
        return out;
    }
    state::app::AppState& state() const { return sessions_->main()->state(); }

    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(ProxyJobs, BeforeAnyJobTheStatusIsEmpty) {
    EXPECT_EQ(call("get_proxy_generation_status"),
              "json:{\"job_id\":null,\"running\":false,\"cancel_requested\":false,\"current_media_id\":null,"
              "\"completed\":0,\"total\":0,\"progress\":0.0}");
    EXPECT_EQ(call("cancel_proxy_generation"),
              "error:{\"code\":\"EditRejected\",\"details\":\"no proxy generation is running\"}");
    EXPECT_FALSE(cancel_active_proxy_job(state()));
    EXPECT_TRUE(events().empty());
}

TEST_F(ProxyJobs, ReportsAreClampedAndFinishKeepsTheLastCounts) {
    auto job = begin_proxy_job(state(), &app_, 5);
    ASSERT_TRUE(job);
    auto second = begin_proxy_job(state(), &app_, 1);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "Edit rejected: proxy generation is already running");

    const utils::Uuid media = utils::Uuid::v4();
    const struct {
        std::uint64_t completed, total;
        float progress;
        std::uint64_t stored_completed;
        float stored_progress;
    } cases[] = {
        {7, 5, 1.5F, 5, 1.0F},
        {2, 5, -0.2F, 2, 0.0F},
        {3, 5, 0.5F, 3, 0.5F},
        {3, 5, std::numeric_limits<float>::quiet_NaN(), 3, 0.0F},
    };
    for (const auto& c : cases) {
        job->report(&app_, media, c.completed, c.total, c.progress);
        const ProxyGenerationStatus s = proxy_generation_status(state());
        EXPECT_EQ(s.completed, c.stored_completed);
        EXPECT_EQ(s.progress, c.stored_progress);
        EXPECT_EQ(s.current_media_id, media);
        EXPECT_TRUE(s.running);
    }
    job->finish(&app_);
    const ProxyGenerationStatus done = proxy_generation_status(state());
    EXPECT_EQ(done.job_id, job->job_id());
    EXPECT_FALSE(done.running);
    EXPECT_EQ(done.current_media_id, std::nullopt);
    EXPECT_EQ(done.completed, 3u);
    EXPECT_EQ(done.total, 5u);
    // Begin, four reports and the finish each told the page.
    const auto sent = events();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent.front()["running"], true);
    EXPECT_EQ(sent.back()["running"], false);
    EXPECT_EQ(sent.back()["job_id"], job->job_id().to_string());

    // A stale handle changes nothing once a new job began.
    auto next = begin_proxy_job(state(), &app_, 2);
    ASSERT_TRUE(next);
    job->report(&app_, media, 1, 1, 1.0F);
    job->finish(&app_);
    EXPECT_TRUE(proxy_generation_status(state()).running);
    EXPECT_EQ(proxy_generation_status(state()).completed, 0u);
    next->finish(&app_);
}

TEST_F(ProxyJobs, CancelRaisesTheFlagAndTellsThePageOnlyFromTheCommand) {
    auto job = begin_proxy_job(state(), &app_, 3);
    ASSERT_TRUE(job);
    const std::size_t before = events().size();
    EXPECT_TRUE(cancel_active_proxy_job(state()));
    EXPECT_TRUE(job->cancelled());
    EXPECT_EQ(events().size(), before);  // a close sends nothing
    EXPECT_TRUE(proxy_generation_status(state()).cancel_requested);

    for (int i = 0; i < 2; ++i) {
        const std::string answer = call("cancel_proxy_generation");
        EXPECT_NE(answer.find("\"running\":true,\"cancel_requested\":true"), std::string::npos) << answer;
    }
    EXPECT_EQ(events().size(), before + 2);
    job->finish(&app_);
    EXPECT_FALSE(cancel_active_proxy_job(state()));
    // A new job starts without the old cancel.
    auto fresh = begin_proxy_job(state(), &app_, 1);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->cancelled());
    EXPECT_FALSE(proxy_generation_status(state()).cancel_requested);
    fresh->finish(&app_);
}

TEST_F(ProxyJobs, EachWindowHasItsOwnJob) {
    auto other = state().sibling(types::ProjectState{}, 10);
    auto a = begin_proxy_job(state(), &app_, 1);
    auto b = begin_proxy_job(*other, &app_, 1);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a->job_id(), b->job_id());
    a->finish(&app_);
    EXPECT_TRUE(proxy_generation_status(*other).running);
    b->finish(&app_);
}

}  // namespace
}  // namespace tavik::commands::proxy
