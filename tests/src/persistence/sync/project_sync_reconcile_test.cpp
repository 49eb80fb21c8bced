// Seeding the AI Studio workspaces the server never acknowledged, against the
// stand-in: created there, headed when equal, queued as the newer copy or as
// a conflict when they differ, and nothing for headed workspaces or a team.

#include "persistence/sync/project_sync_reconcile.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/workspace/project_workspaces_projection.hpp"
#include "server/project_documents.hpp"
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

TEST_F(WorkspaceSeeding, AWorkspaceTheServerDeletedIsKeptAsAConflict) {
    catalog_.add_workspace("ws-kept", 1);
    ASSERT_TRUE(preserve_remote_deleted_ai_workspace(repository(), bearer_, kProject,
                                                     local(DocumentKind::CanvasWorkspace, "ws-kept")));
    const auto waiting = intents();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].payload["expected_revision"], 0);
    EXPECT_EQ(waiting[0].payload["operations"][0]["payload"]["kind"], "canvas-workspace.remote-deleted-conflict");
    EXPECT_EQ(waiting[0].last_error, "conflict");
    EXPECT_EQ(waiting[0].attempt_count, 1u);
}

TEST_F(WorkspaceSeeding, TheSettingsDocumentIsCreatedOnlyWhenTheServerHasNone) {
    const json state = {{"version", 1}, {"projectId", kProjectText}, {"name", "Film"}, {"settings", json::object()}};
    auto created = repo::create_keyed_document(*repository(), kProject, types::project_model::DocumentId::random(),
                                               DocumentKind::ProjectSettings, "", 1, state,
                                               repo::state_content_hash(state).value());
    ASSERT_TRUE(created) << created.error().to_string();
    auto ensure = [&] {
        return runtime::block_on(ensure_project_settings_document(*client_, bearer_, kProject, *created));
    };

    stand_in_.script("GET", "/v0/collab/projects/{}/documents/{}", {test::json_reply(403, {{"detail", "no"}})});
    const auto refused = ensure();
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().is(server::ServerError::Kind::AuthSessionChanged));
    EXPECT_TRUE(documents_->document(kProjectText, "project-settings", std::nullopt).is_null());

    const auto made = ensure();
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->document_id, created->document_id.to_string());
    EXPECT_EQ(made->state, state);
    EXPECT_EQ(made->revision, 0u);
    const auto again = ensure();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->document_id, made->document_id);
    EXPECT_EQ(requests("POST", "/v0/collab/projects/" + kProjectText + "/documents/project-settings").size(), 1u);
}

TEST(ProjectSyncReactivation, TheBaselineAndTheServerLinkMustBeSafe) {
    repo::ProjectSyncHead head{RevisionNumber{4}, RevisionNumber{2}, std::string(64, 'a'), "http://127.0.0.1:9"};
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    EXPECT_TRUE(require_safe_reactivation_baseline(head, 4, b, a));  // the head decides, not the hashes
    EXPECT_TRUE(require_safe_reactivation_baseline(std::nullopt, 9, a, a));
    for (const auto& refused : {require_safe_reactivation_baseline(head, 5, a, a),
                                require_safe_reactivation_baseline(std::nullopt, 9, a, b)}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "Project repository error: Project Sync conflict: the server Project "
                                               "document changed while Project Sync was disabled");
    }
    EXPECT_TRUE(require_canonical_server_project_id(kProject, kProjectText));
    EXPECT_FALSE(require_canonical_server_project_id(kProject, "legacy-42"));

    repo::DocumentSnapshot local;
    local.state = {{"name", "Film"}};
    local.content_hash = a;
    const json first = reactivation_payload(local, 7);
    const json second = reactivation_payload(local, 7);
    EXPECT_NE(first["commit_id"], second["commit_id"]);
    EXPECT_EQ(first["expected_revision"], 7);
    EXPECT_EQ(first["snapshot"], local.state);
    EXPECT_EQ(first["operations"][0]["base_revision"], 7);
    EXPECT_EQ(first["operations"][0]["payload"], json({{"kind", "project-sync.reactivated"}}));
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_reconcile
