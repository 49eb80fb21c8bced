#include "commands/project/server_commands.hpp"

#include <cctype>

#include "persistence/server/server_identity.hpp"
#include "ipc/dispatch.hpp"
#include "src/commands/project/server_fixture.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::project::testing {
namespace {

class ServerIdentityCommands : public ServerProjectFixture {
public:
    void SetUp() override {
        ServerProjectFixture::SetUp();
        ASSERT_TRUE(register_server_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
    }
    std::string call(std::string command, nlohmann::json body = nlohmann::json::object()) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string quoted(const std::string& text) { return "json:" + nlohmann::json(text).dump(); }

    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(state_);
};

TEST_F(ServerIdentityCommands, EnsureThenLookThroughTheDispatcher) {
    stand_in_.clear_requests();
    EXPECT_EQ(call("get_server_project_id"), "json:null") << "nothing linked yet";
    EXPECT_TRUE(stand_in_.requests().empty()) << "looking never calls the server";

    EXPECT_EQ(call("ai_ensure_server_project_id"), quoted(project_id_.to_string()));
    EXPECT_EQ(call("get_server_project_id"), quoted(project_id_.to_string()));

    // A fresh window state finds the stored link and caches it.
    runtime::block_on(cache_link(*state_, "someone-else", "https://x.example", "acct-z", std::nullopt, project_id_));
    EXPECT_EQ(call("get_server_project_id"), quoted(project_id_.to_string()));
    EXPECT_EQ(cached(*state_)->account_id, "acct-a");

    server::identity_cache::clear();
    EXPECT_EQ(call("get_server_project_id"), "json:null") << "signed out";
}

TEST_F(ServerIdentityCommands, EnsureAnswersTheFlowsErrors) {
    client_->set_access_token(std::nullopt);
    client_->bump_auth_epoch();
    const nlohmann::json refusal = {
        {"code", "Io"}, {"details", "Could not verify server project account: not authenticated (no active session)"}};
    EXPECT_EQ(call("ai_ensure_server_project_id"), "error:" + refusal.dump());
}

TEST_F(ServerIdentityCommands, AgentChatIdsListLinkDerivedAndLocalIds) {
    ASSERT_TRUE(runtime::block_on(write_server_link_to_meta(sidecar(), project_id_.to_string(), "",
                                                            stand_in_.base_url(), "acct-a")));
    std::string upper = project_id_.to_string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const nlohmann::json body{{"projectId", upper}, {"projectRoot", root().string()}};
    // Before any capture the identity is unknown: only the project id.
    const nlohmann::json only_local = nlohmann::json::array({project_id_.to_string()});
    EXPECT_EQ(call("agent_chat_project_ids", body), "json:" + only_local.dump());

    ASSERT_TRUE(runtime::block_on(client_->capture_account_bearer()));
    const nlohmann::json all = nlohmann::json::array(
        {project_id_.to_string(), derived_server_project_id(project_id_, "acct-a"), project_id_.to_string()});
    EXPECT_EQ(call("agent_chat_project_ids", body), "json:" + all.dump());

    const nlohmann::json bad = {{"projectId", "nope"}, {"projectRoot", root().string()}};
    EXPECT_TRUE(call("agent_chat_project_ids", bad).starts_with(R"(error:{"code":"Io","details":"invalid project id: )"));
}

}  // namespace
}  // namespace tavik::commands::project::testing
