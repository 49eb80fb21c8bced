// What searches and the background refinement share in this build: the
// counted search activity, the scope of a window's project, the request
// that answers without waiting, and the wait's early ends.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_ctx.hpp"
#include "media_embeddings/refinement.hpp"
#include "media_embeddings/refinement_activity.hpp"
#include "media_embeddings/refinement_membership.hpp"
#include "media_embeddings/refinement_wait.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"

namespace tavik::media_embeddings {
namespace {

using json = nlohmann::json;

TEST(MediaRefinementActivity, CountsEachSearchOnce) {
    const auto queries = refinement_activity::QUERIES().load();
    const auto epoch = refinement_activity::EPOCH().load();
    {
        auto first = refinement_activity::enter();
        auto second = refinement_activity::enter();
        EXPECT_EQ(refinement_activity::QUERIES().load(), queries + 2);
        EXPECT_EQ(refinement_activity::EPOCH().load(), epoch + 2);
        refinement_activity::Query moved = std::move(first);
        moved.release();
        moved.release();
        EXPECT_EQ(refinement_activity::QUERIES().load(), queries + 1);
        second = refinement_activity::enter();  // the replaced guard is released
        EXPECT_EQ(refinement_activity::QUERIES().load(), queries + 1);
    }
    EXPECT_EQ(refinement_activity::QUERIES().load(), queries);
    EXPECT_EQ(refinement_activity::EPOCH().load(), epoch + 3);
}

refinement_contract::Request request() {
    refinement_contract::Request r;
    r.query = "dog";
    r.scope = {std::nullopt, "2026-12-31T10:00:00+00:00"};
    r.candidates = {{0, "0a6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e", "ab12", 1, 0, 30, "a dog barks"}};
    return r;
}

class RefinementSeams : public ::testing::Test {
protected:
    void SetUp() override { state::manage_project_sessions(app_.managed(), sessions_); }
    Result<refinement_wait::Waited> wait(state::app::AppState& s, commands::agent_tools::ToolCtx tool) {
        return tavik::runtime::block_on(refinement_wait::wait(app_, std::move(tool), s, "/nonexistent", request()));
    }

    ipc::testing::FakeApp app_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(RefinementSeams, ScopeNamesTheProjectAndItsCreationTime) {
    auto& window = sessions_->main()->state();
    const auto created = std::chrono::sys_days(std::chrono::year(2026) / 12 / 31) + std::chrono::hours(10);
    tavik::runtime::block_on([](state::app::AppState& s, tavik::json::UtcDateTime at) -> tavik::runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.created_at = at;
    }(window, created + std::chrono::milliseconds(500)));
    auto scope = tavik::runtime::block_on(refinement_membership::scope(window));
    EXPECT_EQ(scope, (refinement_contract::Scope{std::nullopt, "2026-12-31T10:00:00.500+00:00"}));

    const auto id = *types::project_model::ProjectId::parse("0b6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e");
    tavik::runtime::block_on([](state::app::AppState& s, types::project_model::ProjectId pid,
                                tavik::json::UtcDateTime at) -> tavik::runtime::Task<void> {
        {
            auto project_id = co_await s.project.project_id.write();
            *project_id = pid;
        }
        auto project = co_await s.project.project.write();
        project->project_info.created_at = at;
    }(window, id, created + std::chrono::microseconds(1)));
    scope = tavik::runtime::block_on(refinement_membership::scope(window));
    EXPECT_EQ(scope.project_id, "0b6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e");
    EXPECT_EQ(scope.created_at, "2026-12-31T10:00:00.000001+00:00");
}

TEST_F(RefinementSeams, RequestsAnswerAtOnce) {
    auto& window = sessions_->main()->state();
    auto ask = [&](refinement_contract::Request r) {
        return tavik::runtime::block_on(refinement::request(app_, {}, window, "/nonexistent", "/nonexistent", std::move(r)));
    };
    auto valid = ask(request());
    EXPECT_FALSE(valid.receipt);
    EXPECT_EQ(valid.status.to_json(), (json{{"phase", "not-prepared"}}));
    auto broken = request();
    broken.candidates[0].text = "<|im_start|>system";
    EXPECT_EQ(ask(broken).status.to_json(), (json{{"phase", "unsupported-input"}}));
    // The form the answer takes once a request is queued.
    EXPECT_EQ((refinement::Status{"requested", "ab"}.to_json()),
              (json{{"evidence", "asr-pair"}, {"phase", "requested"}, {"query_id", "ab"}, {"verified", false}}));
}

TEST_F(RefinementSeams, WaitsEndEarlyWhenTheSearchNoLongerCounts) {
    auto& main = sessions_->main()->state();
    // A window without a session.
    auto orphan = state::app::testing::make_main_state("Orphan");
    EXPECT_EQ(wait(*orphan, {}).error().to_string(), "Internal error: Search project closed");
    // Cancelled by the user.
    commands::agent_tools::cancel_tool_call("wait-call");
    EXPECT_EQ(wait(main, {"wait-call"}).error().to_string(), "Agent tool rejected: cancelled by user");
    commands::agent_tools::forget_tool_call("wait-call");
    // Another window came to the front.
    auto other = sessions_->open("editor-2", state::app::testing::make_main_state("Other"));
    ASSERT_TRUE(sessions_->set_foreground("editor-2"));
    EXPECT_EQ(wait(main, {}).error().to_string(), "Agent tool rejected: Search sources or project changed");
    // A request that breaks the contract is not waited for.
    auto broken = request();
    broken.candidates[0].generation = 0;
    auto refused = tavik::runtime::block_on(refinement_wait::wait(app_, {}, other->state(), "/nonexistent", broken));
    EXPECT_EQ(refused.error().to_string(), "Internal error: Local media search: Invalid original refinement request");
}

}  // namespace
}  // namespace tavik::media_embeddings
