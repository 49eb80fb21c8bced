#include "commands/collab/collab.hpp"

#include <gtest/gtest.h>

#include "server/collab_session.hpp"
#include "server/token_store.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::collab {
namespace {

class CollabCommands : public testing::ServerCommandFixture {
protected:
    void SetUp() override {
        server::token_store::set_credential_dir(nullptr);
        start(&register_commands);
        sessions_ = std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state("Team"));
        state::manage_project_sessions(app_.managed(), sessions_);
    }
    void TearDown() override {
        server::collab::leave();
        EXPECT_TRUE(server::collab::wait_for_session_tasks(std::chrono::seconds(30)));
        ServerCommandFixture::TearDown();
    }
    std::shared_ptr<state::ProjectSessions> sessions_;
};

TEST_F(CollabCommands, JoinNeedsAnOpenProjectAndStatusAndLeaveAnswerThePage) {
    EXPECT_EQ(call("collab_join"), error("no project is open"));
    EXPECT_EQ(call("collab_status"), R"(json:{"connected":false,"peers":[],"project_id":null,"you":null})");
    sign_in();
    EXPECT_EQ(call("collab_join", {{"projectId", "room-7"}}), "json:null");
    auto joined = nlohmann::json::parse(call("collab_status").substr(5));
    EXPECT_EQ(joined["project_id"], "room-7");
    EXPECT_EQ(joined["outbox"]["degraded"], true);
    EXPECT_EQ(call("collab_send_presence", {{"payload", {{"x", 1}}}}), "json:null");
    EXPECT_EQ(call("collab_notify_workspace_commit", {{"projectId", "room-7"}, {"workspaceId", "w"}, {"revision", 4}}),
              "json:null");
    EXPECT_EQ(call("collab_send_document", {{"projectId", "room-7"}, {"payload", {{"type", "presence"}}}}),
              error("invalid document frame"));
    EXPECT_EQ(call("collab_leave"), "json:null");
    EXPECT_EQ(call("collab_status"), R"(json:{"connected":false,"peers":[],"project_id":null,"you":null})");
    EXPECT_EQ(call("collab_notify_workspace_commit", {{"projectId", "p"}, {"workspaceId", "w"}}).rfind("error:", 0), 0u);
}

TEST_F(CollabCommands, KeptDocumentsRoundTrip) {
    // The credential folder is the process's: a project of its own.
    const std::string project = utils::Uuid::v4().to_string();
    EXPECT_EQ(call("collab_document_kept", {{"projectId", project}, {"docKey", "k"}}), "json:null");
    EXPECT_EQ(call("collab_document_keep", {{"projectId", project}, {"docKey", "k"}, {"state", "s1"}}), "json:null");
    EXPECT_EQ(call("collab_document_kept", {{"projectId", project}, {"docKey", "k"}}), R"(json:"s1")");
}

TEST_F(CollabCommands, AKeptDocumentMayHoldTwelveMebibytesAndNoMore) {
    const std::string project = utils::Uuid::v4().to_string();
    const std::string limit(12u * 1024u * 1024u, 'x');
    EXPECT_EQ(call("collab_document_keep", {{"projectId", project}, {"docKey", "big"}, {"state", limit}}), "json:null");
    EXPECT_EQ(call("collab_document_keep", {{"projectId", project}, {"docKey", "big"}, {"state", limit + "x"}}),
              error("document too large"));
    // The refused one left the kept copy as it was.
    const std::string kept = call("collab_document_kept", {{"projectId", project}, {"docKey", "big"}});
    EXPECT_EQ(kept.size(), std::string("json:\"\"").size() + limit.size());
}

}  // namespace
}  // namespace tavik::commands::collab
