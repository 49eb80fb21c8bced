// Settling a workspace conflict on the server's side: the server's copy
// becomes the local revision under the workspace's own owner keys with its
// waiting commit dropped, a server deletion deletes here, a state that is
// not an object changes nothing, and a recreation takes the new identity.

#include "persistence/sync/project_sync_conflict.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/workspace/project_workspaces_projection.hpp"
#include "server/project_documents.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"

namespace tavik::commands::project::project_sync_conflict {
namespace {

using namespace testing::synced_catalog_names;

class UseRemote : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        catalog_.add_workspace("ws-1", 1);
        auto queued = project_sync_queue::queue_current_ai_workspace(
            repository(), bearer_, kProject, local(DocumentKind::CanvasWorkspace, "ws-1"), 3, "canvas-workspace.conflict");
        ASSERT_TRUE(queued) << queued.error().to_string();
        remote_.document_id = local(DocumentKind::CanvasWorkspace, "ws-1").document_id.to_string();
        remote_.project_id = kProjectText;
        remote_.revision = 5;
        remote_.schema_version = 4;
        remote_.state = workspace_document("ws-1", "Theirs", {"p1"});
        remote_.state["ownerUserId"] = "someone-else";
        remote_.content_hash = repo::state_content_hash(remote_.state).value();
    }
    Result<void> use_remote(const server::project_documents::ProjectDocumentSnapshot* remote) {
        return apply_remote_ai_workspace(repository(), kProject, "acct-a", bearer_.base_url,
                                         AiWorkspaceConflict{"ws-1", local(DocumentKind::CanvasWorkspace, "ws-1"), remote});
    }
    server::project_documents::ProjectDocumentSnapshot remote_;
};

TEST_F(UseRemote, TheServersCopyBecomesTheLocalRevisionUnderTheWorkspacesOwnKeys) {
    const auto before = local(DocumentKind::CanvasWorkspace, "ws-1");
    ASSERT_TRUE(use_remote(&remote_));
    const auto after = local(DocumentKind::CanvasWorkspace, "ws-1");
    EXPECT_EQ(after.state["title"], "Theirs");
    EXPECT_EQ(after.state["ownerUserId"], before.state["ownerUserId"]);
    EXPECT_EQ(after.revision.value, before.revision.value + 1);
    EXPECT_TRUE(intents().empty());
    auto head = sync().project_sync_head(kProject, after.document_id);
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->remote_revision_number.value, 5u);
}

TEST_F(UseRemote, AServerDeletionDeletesHereAndAnInvalidCopyChangesNothing) {
    server::project_documents::ProjectDocumentSnapshot broken = remote_;
    broken.state = json::array();
    const auto refused = use_remote(&broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Project repository error: The synced AI Studio Workspace is invalid");
    EXPECT_EQ(intents().size(), 1u);

    ASSERT_TRUE(use_remote(nullptr));
    auto gone = repo::load_project_document_by_key(*repository(), kProject, DocumentKind::CanvasWorkspace, "ws-1");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST_F(UseRemote, ARecreationChosenDuringResolutionTakesTheNewIdentity) {
    const auto before = local(DocumentKind::CanvasWorkspace, "ws-1");
    const auto replacement = types::project_model::DocumentId::random();
    const std::string hash =
        repo::state_content_hash(project_workspaces_projection::project_sync_workspace_document(before.state).value())
            .value();
    ASSERT_TRUE(finish_recreated_ai_workspace(repository(), bearer_, kProject, before, replacement, 0, hash));
    const auto after = local(DocumentKind::CanvasWorkspace, "ws-1");
    EXPECT_EQ(after.document_id, replacement);
    auto head = sync().project_sync_head(kProject, replacement);
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->remote_revision_number.value, 0u);
    EXPECT_EQ((*head)->content_hash, hash);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_conflict
