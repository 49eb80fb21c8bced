#include "ai_studio/generation_account.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/generation/generation_commands.hpp"
#include "persistence/server/server_link.hpp"
#include "ipc/dispatch.hpp"
#include "src/commands/project/server_fixture.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::ai_studio {
namespace {

using test::json_reply;

nlohmann::json task(const std::string& id) { return {{"task_id", id}, {"type", "image"}, {"status", "queued"}}; }
// The record as the page receives it: every field in declaration order, an
// absent one as null.
std::string shown_task(const std::string& id) {
    return R"(json:{"task_id":")" + id +
           R"(","type":"image","status":"queued","session_id":null,"progress":null,"progress_message":null,)"
           R"("result_url":null,"result_metadata":null,"params":null,"error":null,"created_at":null,)"
           R"("updated_at":null})";
}

// gen_create_task with a project id: the account of the project open in
// the calling window, or nothing at all.
class GenerationAccount : public project::testing::ServerProjectFixture {
public:
    void SetUp() override {
        ServerProjectFixture::SetUp();
        ASSERT_TRUE(generation::register_generation_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        stand_in_.clear_requests();
    }
    std::string call(std::string command, nlohmann::json body = nlohmann::json::object()) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string error(const std::string& text) { return "error:" + nlohmann::json(text).dump(); }
    std::vector<test::HttpRequest> posts() const { return stand_in_.recorded("POST", "/v0/tasks"); }

    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(state_);
};

TEST_F(GenerationAccount, OnlyTheWindowsOwnServerProjectIsCreatedFor) {
    EXPECT_EQ(call("gen_create_task", {{"taskType", "image"}, {"params", {}}, {"projectId", "srv-other"}}),
              error("generation request belongs to a different open project"));
    EXPECT_TRUE(posts().empty());

    // The signed-in identity the window's link is checked against.
    server::types::UserResponse user;
    user.user_id = "acct-a";
    runtime::block_on(server::identity_cache::save(user));
    runtime::block_on(project::cache_link(*state_, "srv-p1", stand_in_.base_url(), "acct-a",
                                          root() / ".tavik" / "project.tavik", project_id_));
    stand_in_.script("POST", "/v0/tasks", {json_reply(200, task("t3"))});
    EXPECT_EQ(call("gen_create_task", {{"taskType", "image"}, {"params", {}}, {"projectId", "srv-p1"}}),
              shown_task("t3"));
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(posts()[0].body)["project_id"], "srv-p1");
    EXPECT_EQ(posts()[0].header("Authorization"), "Bearer tok-a");
}

}  // namespace
}  // namespace tavik::commands::ai_studio
