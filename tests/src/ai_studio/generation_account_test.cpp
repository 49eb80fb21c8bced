#include "ai_studio/generation_account.hpp"

#include <gtest/gtest.h>

#include <cctype>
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
    // An unlinked project is enrolled under the captured account first, so
    // the page's id is compared with the id the request would be filed under.
    EXPECT_EQ(call("gen_create_task", {{"taskType", "image"}, {"params", {}}, {"projectId", "srv-other"}}),
              error("generation request belongs to a different open project"));
    EXPECT_TRUE(posts().empty());
    ASSERT_TRUE(stored_link());
    EXPECT_EQ(stored_link()->project_id, project_id_.to_string()) << "the link made stays made";
    EXPECT_TRUE(stand_in_.project(project_id_.to_string()));

    // Ids are compared byte for byte: letter case counts.
    std::string upper = project_id_.to_string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(call("gen_create_task", {{"taskType", "image"}, {"params", {}}, {"projectId", upper}}),
              error("generation request belongs to a different open project"));

    stand_in_.script("POST", "/v0/tasks", {json_reply(200, task("t2"))});
    EXPECT_EQ(call("gen_create_task", {{"taskType", "image"}, {"params", {}}, {"projectId", project_id_.to_string()}}),
              shown_task("t2"));

    // The window's link for this account is reused.
    runtime::block_on(project::cache_link(*state_, "srv-p1", stand_in_.base_url(), "acct-a",
                                          root() / ".tavik" / "project.tavik", project_id_));
    stand_in_.script("POST", "/v0/tasks", {json_reply(200, task("t3"))});
    EXPECT_EQ(call("gen_create_task", {{"taskType", "image"}, {"params", {}}, {"projectId", "srv-p1"}}),
              shown_task("t3"));
    ASSERT_EQ(posts().size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(posts()[1].body)["project_id"], "srv-p1");
    EXPECT_EQ(posts()[1].header("Authorization"), "Bearer tok-a");
}

TEST_F(GenerationAccount, NobodySignedInOrAnotherAccountIsRefused) {
    client_->set_access_token(std::nullopt);
    client_->bump_auth_epoch();
    const std::string refused =
        call("gen_create_task", {{"taskType", "image"}, {"params", {}}, {"projectId", project_id_.to_string()}});
    EXPECT_EQ(refused.rfind("error:", 0), 0u);
    EXPECT_TRUE(posts().empty());

    // A bearer captured before a switch of account is no longer current.
    sign_in("tok-a", "acct-a");
    std::string locale = "en";
    auto captured = runtime::block_on(client_->capture_account_bearer(std::move(locale)));
    ASSERT_TRUE(captured);
    EXPECT_TRUE(runtime::block_on(require_generation_account_current(*client_, *captured)));
    sign_in("tok-b", "acct-b");
    std::string again = "en";
    ASSERT_TRUE(runtime::block_on(client_->capture_account_bearer(std::move(again))));
    EXPECT_EQ(runtime::block_on(require_generation_account_current(*client_, *captured)),
              std::unexpected(std::string("server account or deployment changed during generation request")));
}

}  // namespace
}  // namespace tavik::commands::ai_studio
