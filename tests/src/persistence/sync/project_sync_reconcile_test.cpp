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

class WorkspaceReconcile : public WorkspaceSeeding {
protected:
    Result<bool> reconcile() {
        return runtime::block_on(reconcile_remote_ai_workspaces(repository(), *client_, bearer_, kProject));
    }
    // A workspace both sides agreed on at server revision 3.
    void synced(const std::string& key) {
        catalog_.add_workspace(key, 0);
        const json form = sent(key);
        agreed(local(DocumentKind::CanvasWorkspace, key), 3, repo::state_content_hash(form).value());
        server_has(key, form, 3, "2026-12-01T00:00:00+00:00");
    }
    json theirs(const std::string& key) {
        json state = sent(key);
        state["title"] = "Theirs";
        state["ownerUserId"] = "someone-else";
        return state;
    }
    std::string kind_of(const repo::PendingSyncIntent& intent) {
        return intent.payload["operations"][0]["payload"]["kind"].get<std::string>();
    }
};

TEST_F(WorkspaceReconcile, AServerOnlyWorkspaceIsCreatedHereUnderTheSignedInAccount) {
    catalog_.add_workspace("ws-template", 0);
    json state = theirs("ws-template");
    state["workspaceId"] = "ws-remote";
    for (auto& page : state["pages"]) page["workspaceId"] = "ws-remote";
    documents_->put(kProjectText, "canvas-workspace", std::string("ws-remote"),
                    {{"document_id", types::project_model::DocumentId::random().to_string()},
                     {"revision", 2},
                     {"schema_version", 4},
                     {"state", state},
                     {"content_hash", repo::state_content_hash(state).value()}});
    const auto changed = reconcile();
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_TRUE(*changed);
    const auto created = local(DocumentKind::CanvasWorkspace, "ws-remote");
    EXPECT_EQ(created.state["title"], "Theirs");
    EXPECT_EQ(created.state["ownerUserId"], "acct-a");
    EXPECT_EQ(created.state["scope"], json({{"kind", "private"}}));
    EXPECT_EQ(created.state["participantUserIds"], json::array({"acct-a"}));
    EXPECT_EQ(head("ws-remote")->remote_revision_number.value, 2u);
}

TEST_F(WorkspaceReconcile, TheSideThatMovedDecides) {
    synced("ws-equal");
    synced("ws-server-moved");
    synced("ws-local-moved");
    synced("ws-both-moved");
    server_has("ws-server-moved", theirs("ws-server-moved"), 4, "2026-12-02T00:00:00+00:00");
    server_has("ws-both-moved", theirs("ws-both-moved"), 4, "2026-12-02T00:00:00+00:00");
    for (const char* key : {"ws-local-moved", "ws-both-moved"}) {
        catalog_.commit(local(DocumentKind::CanvasWorkspace, key).document_id, 0,
                        workspace_document(key, "Mine", {"p1"}, 1));
    }
    const auto changed = reconcile();
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_TRUE(*changed);

    const auto forwarded = local(DocumentKind::CanvasWorkspace, "ws-server-moved");
    EXPECT_EQ(forwarded.state["title"], "Theirs");
    EXPECT_EQ(forwarded.state["ownerUserId"], canvas_history_testing::kUser);
    EXPECT_EQ(head("ws-server-moved")->remote_revision_number.value, 4u);
    EXPECT_EQ(head("ws-equal")->remote_revision_number.value, 3u);

    std::map<std::string, repo::PendingSyncIntent> by_key;
    for (auto& intent : intents()) by_key[intent.logical_key] = intent;
    ASSERT_EQ(by_key.size(), 2u);
    EXPECT_EQ(kind_of(by_key["ws-local-moved"]), "canvas-workspace.reactivated-local");
    EXPECT_FALSE(by_key["ws-local-moved"].last_error);
    EXPECT_EQ(kind_of(by_key["ws-both-moved"]), "canvas-workspace.conflict");
    EXPECT_EQ(by_key["ws-both-moved"].last_error, "conflict");
    EXPECT_EQ(local(DocumentKind::CanvasWorkspace, "ws-both-moved").state["title"], "Mine");
}

TEST_F(WorkspaceReconcile, ASyncedWorkspaceTheServerNoLongerListsIsKept) {
    synced("ws-gone");
    // The server forgot it.
    stand_in_.script("GET", "/v0/collab/projects/{}/documents", {test::json_reply(200, json::array())});
    ASSERT_TRUE(reconcile());
    const auto waiting = intents();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(kind_of(waiting[0]), "canvas-workspace.remote-deleted-conflict");
    EXPECT_EQ(waiting[0].last_error, "conflict");
    EXPECT_TRUE(local(DocumentKind::CanvasWorkspace, "ws-gone").state.is_object());
}

TEST_F(WorkspaceReconcile, HostileServerRecordsAreRefused) {
    synced("ws-1");
    const std::pair<json, std::string> cases[] = {
        {{{"project_id", "another"}}, "Server returned an invalid AI Studio Workspace identity"},
        {{{"kind", "canvas"}}, "Server returned an invalid AI Studio Workspace identity"},
        {{{"logical_key", "   "}}, "Server returned an invalid AI Studio Workspace identity"},
        {{{"revision", 9}, {"content_hash", std::string(64, 'f')}, {"state", {{"title", "forged"}}}},
         "Server returned an invalid AI Studio Workspace"},
    };
    const json good = documents_->document(kProjectText, "canvas-workspace", std::string("ws-1"));
    for (const auto& [change, text] : cases) {
        json record = good;
        record["project_id"] = kProjectText;
        record["kind"] = "canvas-workspace";
        record["logical_key"] = "ws-1";
        record.update(change);
        stand_in_.script("GET", "/v0/collab/projects/{}/documents", {test::json_reply(200, json::array({record}))});
        const auto refused = reconcile();
        ASSERT_FALSE(refused) << change.dump();
        EXPECT_EQ(refused.error().to_string(), "Project repository error: " + text) << change.dump();
    }
    EXPECT_EQ(local(DocumentKind::CanvasWorkspace, "ws-1").revision.value, 0u);
}

TEST_F(WorkspaceReconcile, ARecreationIsTakenOnlyOnTheServersProof) {
    synced("ws-same");
    synced("ws-changed");
    synced("ws-unproven");
    std::map<std::string, std::string> new_ids;
    for (const char* key : {"ws-same", "ws-changed", "ws-unproven"}) {
        const std::string old_id = local(DocumentKind::CanvasWorkspace, key).document_id.to_string();
        new_ids[key] = types::project_model::DocumentId::random().to_string();
        json state = std::string(key) == "ws-changed" ? theirs(key) : sent(key);
        json record = {{"document_id", new_ids[key]},
                       {"revision", 0},
                       {"schema_version", 4},
                       {"state", state},
                       {"content_hash", repo::state_content_hash(state).value()}};
        if (std::string(key) != "ws-unproven") record["replaces_document_id"] = old_id;
        documents_->put(kProjectText, "canvas-workspace", std::string(key), record);
    }
    // Listed in creation order: the unproven one last, so the first two are
    // settled before it stops the attempt.
    const auto refused = reconcile();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find(
                  "Project Sync conflict: the replacement AI Studio Workspace is not a verified recreation: "),
              std::string::npos)
        << refused.error().to_string();

    EXPECT_EQ(local(DocumentKind::CanvasWorkspace, "ws-same").document_id.to_string(), new_ids["ws-same"]);
    EXPECT_EQ(head("ws-same")->remote_revision_number.value, 0u);
    EXPECT_EQ(local(DocumentKind::CanvasWorkspace, "ws-changed").document_id.to_string(), new_ids["ws-changed"]);
    std::map<std::string, repo::PendingSyncIntent> by_key;
    for (auto& intent : intents()) by_key[intent.logical_key] = intent;
    ASSERT_TRUE(by_key.contains("ws-changed"));
    EXPECT_EQ(kind_of(by_key["ws-changed"]), "canvas-workspace.generation-conflict");
    EXPECT_EQ(by_key["ws-changed"].last_error, "conflict");
    EXPECT_NE(local(DocumentKind::CanvasWorkspace, "ws-unproven").document_id.to_string(), new_ids["ws-unproven"]);
}

TEST_F(WorkspaceReconcile, ATeamProjectIsNotReconciled) {
    auto local_only = sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::local_only(), std::nullopt);
    ASSERT_TRUE(local_only);
    catalog_.make_team_owned("team-1");
    stand_in_.clear_requests();
    EXPECT_FALSE(reconcile().value());
    EXPECT_TRUE(requests("GET", "/v0/collab/projects/" + kProjectText + "/documents").empty());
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
