// Seeding the AI Studio workspaces the server never acknowledged, against the
// stand-in: created there, headed when equal, queued as the newer copy or as
// a conflict when they differ, and nothing for headed workspaces or a team.

#include "persistence/sync/project_sync_reconcile.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/workspace/project_workspaces_projection.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"

namespace tavik::commands::project::project_sync_reconcile {
namespace {

using namespace testing::synced_catalog_names;

class WorkspaceSeeding : public testing::SyncedCatalog {
protected:
    json sent(const std::string& key) const {
        return project_workspaces_projection::project_sync_workspace_document(
                   local(DocumentKind::CanvasWorkspace, key).state)
            .value();
    }
    void server_has(const std::string& key, const json& state, std::uint64_t revision, const std::string& committed_at) {
        documents_->put(kProjectText, "canvas-workspace", key,
                        {{"document_id", local(DocumentKind::CanvasWorkspace, key).document_id.to_string()},
                         {"revision", revision},
                         {"schema_version", 4},
                         {"state", state},
                         {"content_hash", repo::state_content_hash(state).value()},
                         {"committed_at", committed_at}});
    }
    Result<void> seed() {
        return runtime::block_on(seed_unheaded_ai_workspaces(repository(), *client_, bearer_, kProject));
    }
    std::optional<repo::ProjectSyncHead> head(const std::string& key) const {
        auto h = sync().project_sync_head(kProject, local(DocumentKind::CanvasWorkspace, key).document_id);
        EXPECT_TRUE(h);
        return h ? *h : std::nullopt;
    }
    std::size_t workspace_reads() const {
        std::size_t n = 0;
        for (const auto& r : stand_in_.recorded()) n += r.path.find("/documents/canvas-workspace/") != std::string::npos;
        return n;
    }
};

TEST_F(WorkspaceSeeding, AWorkspaceTheServerLacksIsCreatedThereAndHeaded) {
    catalog_.add_workspace("ws-new", 0);
    ASSERT_TRUE(seed());
    const json created = documents_->document(kProjectText, "canvas-workspace", std::string("ws-new"));
    EXPECT_EQ(created["state"], sent("ws-new"));
    EXPECT_EQ(created["document_id"], local(DocumentKind::CanvasWorkspace, "ws-new").document_id.to_string());
    ASSERT_TRUE(head("ws-new"));
    EXPECT_EQ(head("ws-new")->remote_revision_number.value, 0u);
    EXPECT_TRUE(intents().empty());

    // Headed now: the next seeding asks the server nothing.
    stand_in_.clear_requests();
    ASSERT_TRUE(seed());
    EXPECT_EQ(workspace_reads(), 0u);
}

TEST_F(WorkspaceSeeding, TheSameContentOnTheServerOnlyGetsAHead) {
    catalog_.add_workspace("ws-same", 0);
    server_has("ws-same", sent("ws-same"), 5, "2026-12-01T00:00:00+00:00");
    ASSERT_TRUE(seed());
    EXPECT_EQ(head("ws-same")->remote_revision_number.value, 5u);
    EXPECT_TRUE(intents().empty());
}

TEST_F(WorkspaceSeeding, ADifferentServerCopyIsQueuedAsTheNewerCopyOrAsAConflict) {
    catalog_.add_workspace("ws-edited", 1);  // edited here, after the server's commit
    catalog_.add_workspace("ws-untouched", 0);
    for (const char* key : {"ws-edited", "ws-untouched"}) {
        json theirs = sent(key);
        theirs["title"] = "Theirs";
        server_has(key, theirs, 7, "2026-12-01T00:00:00+00:00");
    }
    ASSERT_TRUE(seed());
    std::map<std::string, repo::PendingSyncIntent> by_key;
    for (auto& intent : intents()) by_key[intent.logical_key] = intent;
    ASSERT_EQ(by_key.size(), 2u);
    const auto& stale = by_key["ws-edited"];
    EXPECT_EQ(stale.payload["operations"][0]["payload"]["kind"], "canvas-workspace.seed-stale-remote");
    EXPECT_EQ(stale.payload["expected_revision"], 7);
    EXPECT_FALSE(stale.last_error);
    const auto& conflict = by_key["ws-untouched"];
    EXPECT_EQ(conflict.payload["operations"][0]["payload"]["kind"], "canvas-workspace.seed-conflict");
    EXPECT_EQ(conflict.last_error, "conflict");
    EXPECT_EQ(conflict.attempt_count, 1u);
    EXPECT_FALSE(head("ws-edited"));
}

TEST_F(WorkspaceSeeding, ServerFailuresNameTheStep) {
    catalog_.add_workspace("ws-new", 0);
    stand_in_.script("GET", "/v0/collab/projects/{}/documents/{}/{}", {test::json_reply(500, {{"detail", "boom"}})});
    auto read = seed();
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().to_string().find("Could not read AI Studio sync: "), std::string::npos);
    stand_in_.script("POST", "/v0/collab/projects/{}/documents/{}/{}", {test::json_reply(429, {{"detail", "slow"}})});
    auto create = seed();
    ASSERT_FALSE(create);
    EXPECT_EQ(create.error().to_string(), TavikError::io("Project Sync is offline").to_string());
}

TEST_F(WorkspaceSeeding, ATeamProjectIsNeverSeeded) {
    catalog_.add_workspace("ws-team", 0);
    auto local_only = sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::local_only(), std::nullopt);
    ASSERT_TRUE(local_only) << local_only.error().to_string();
    catalog_.make_team_owned("team-1");
    ASSERT_TRUE(seed());
    EXPECT_EQ(workspace_reads(), 0u);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_reconcile
