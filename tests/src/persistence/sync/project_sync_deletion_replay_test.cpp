// The deletion replay against the stand-in: what the request carries, the
// run ending at a deletion of another server, a sign-in that changed while
// the request was out, and 100 deletions a run.

#include "persistence/sync/project_sync_deletion_replay.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/workspace/project_workspaces_projection.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"

namespace tavik::commands::project::project_sync_deletion_replay {
namespace {

using namespace testing::synced_catalog_names;

class DeletionReplay : public testing::SyncedCatalog {
protected:
    // A workspace both sides hold at server revision `remote`, then deleted
    // here.
    void synced_then_deleted(const std::string& key, std::uint64_t remote = 6) {
        catalog_.add_workspace(key, 0);
        const auto workspace = local(DocumentKind::CanvasWorkspace, key);
        const json sent = project_workspaces_projection::project_sync_workspace_document(workspace.state).value();
        const std::string hash = repo::state_content_hash(sent).value();
        agreed(workspace, remote, hash);
        documents_->put(kProjectText, "canvas-workspace", key,
                        {{"document_id", workspace.document_id.to_string()},
                         {"revision", remote},
                         {"schema_version", 4},
                         {"state", sent},
                         {"content_hash", hash}});
        auto deleted = sync().delete_keyed_document_with_sync_deletion(kProject, DocumentKind::CanvasWorkspace, key,
                                                                       workspace.revision, utils::Uuid::v4());
        ASSERT_TRUE(deleted) << deleted.error().to_string();
    }
    std::vector<repo::PendingSyncDeletion> deletions() const {
        auto listed = sync().list_project_sync_deletions(kProject, 1000);
        EXPECT_TRUE(listed);
        return listed ? *listed : std::vector<repo::PendingSyncDeletion>{};
    }
    Result<std::optional<std::string>> replay(const server::AccountBearer& with) {
        return runtime::block_on(replay_project_sync_deletions(repository(), *client_, with, kProject));
    }
    Result<std::optional<std::string>> replay() { return replay(bearer_); }
    std::size_t delete_requests() const {
        std::size_t n = 0;
        for (const auto& request : stand_in_.recorded()) n += request.method == "DELETE";
        return n;
    }
};

TEST_F(DeletionReplay, NothingWaitingSendsNothing) {
    const auto code = replay();
    ASSERT_TRUE(code) << code.error().to_string();
    EXPECT_FALSE(*code);
    EXPECT_EQ(delete_requests(), 0u);
}

TEST_F(DeletionReplay, TheRequestNamesTheWorkspaceAndTheRevisionItDeletes) {
    synced_then_deleted("ws-gone", 6);
    const auto waiting = deletions();
    ASSERT_EQ(waiting.size(), 1u);
    const auto code = replay();
    ASSERT_TRUE(code) << code.error().to_string();
    EXPECT_FALSE(*code);
    EXPECT_TRUE(deletions().empty());
    EXPECT_TRUE(documents_->document(kProjectText, "canvas-workspace", std::string("ws-gone")).is_null());
    const auto sent = requests("DELETE", "/v0/collab/projects/" + kProjectText + "/documents/canvas-workspace/ws-gone");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].body), json({{"deletion_id", waiting[0].deletion_id.to_string()},
                                               {"document_id", waiting[0].document_id.to_string()},
                                               {"expected_revision", 6}}));
}

TEST_F(DeletionReplay, ADeletionOfAnotherServerStopsTheRunAndStays) {
    synced_then_deleted("ws-a");
    synced_then_deleted("ws-b");
    server::AccountBearer elsewhere = bearer_;
    elsewhere.base_url = "http://127.0.0.1:1";
    EXPECT_EQ(replay(elsewhere).value(), "server-mismatch");
    server::AccountBearer someone = bearer_;
    someone.user_id = "acct-b";
    EXPECT_EQ(replay(someone).value(), "account-mismatch");
    EXPECT_EQ(deletions().size(), 2u);
    EXPECT_EQ(delete_requests(), 0u);
}

TEST_F(DeletionReplay, ASignInChangedWhileTheRequestWasOutLeavesItWaiting) {
    synced_then_deleted("ws-gone");
    stand_in_.on_request([this, fired = std::make_shared<bool>(false)](const test::HttpRequest& request) {
        if (request.method == "DELETE" && !*fired) {
            *fired = true;
            client_->bump_auth_epoch();
        }
    });
    EXPECT_EQ(replay().value(), "account-mismatch");
    ASSERT_EQ(deletions().size(), 1u);
    EXPECT_FALSE(deletions()[0].last_error);
}

TEST_F(DeletionReplay, AServerRefusalMarksTheDeletionWithItsCode) {
    synced_then_deleted("ws-gone");
    stand_in_.script("DELETE", "/v0/collab/projects/{}/documents/{}/{}", {test::json_reply(409, {{"detail", "moved"}})});
    EXPECT_EQ(replay().value(), "conflict");
    ASSERT_EQ(deletions().size(), 1u);
    EXPECT_EQ(deletions()[0].last_error, "conflict");
    EXPECT_EQ(deletions()[0].attempt_count, 1u);
}

TEST_F(DeletionReplay, AtMostAHundredDeletionsARun) {
    for (int i = 0; i < 150; ++i) synced_then_deleted("ws-" + std::to_string(i));
    ASSERT_FALSE(replay().value());
    EXPECT_EQ(deletions().size(), 50u);
    ASSERT_FALSE(replay().value());
    EXPECT_TRUE(deletions().empty());
    EXPECT_EQ(delete_requests(), 150u);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_deletion_replay
