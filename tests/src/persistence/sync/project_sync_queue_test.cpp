// The AI Studio workspace commit queue: one local revision and one outbox
// entry under one id, one waiting commit per workspace, the refusals that
// write nothing, and the retry after a local edit that landed meanwhile.

#include "persistence/sync/project_sync_queue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/workspace/project_workspaces_projection.hpp"
#include "server/client.hpp"
#include "src/commands/canvas_history_fixture.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"

namespace tavik::commands::project::project_sync_queue {
namespace {

namespace repo = state::local_project_repository;
using canvas_history_testing::kProject;
using canvas_history_testing::workspace_document;
using nlohmann::json;
using types::project_model::DocumentKind;

constexpr const char* kServer = "http://127.0.0.1:9";

class WorkspaceQueue : public ::testing::Test, protected canvas_history_testing::CanvasHistoryCatalog {
protected:
    void SetUp() override {
        sync_to(kServer);
        add_workspace("ws-1", 0);
    }
    void sync_to(const std::string& origin) {
        auto set = sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-a"), origin);
        ASSERT_TRUE(set) << set.error().to_string();
    }
    repo::SqliteProjectSync sync() const { return repo::SqliteProjectSync(repository()); }
    DocumentSnapshot workspace(const std::string& key = "ws-1") const {
        auto loaded = repo::load_project_document_by_key(*repository(), kProject, DocumentKind::CanvasWorkspace, key);
        EXPECT_TRUE(loaded && *loaded);
        return loaded && *loaded ? **loaded : DocumentSnapshot{};
    }
    std::vector<repo::PendingSyncIntent> intents() const {
        auto listed = sync().list_project_sync_intents(kProject, 100);
        EXPECT_TRUE(listed);
        return listed ? *listed : std::vector<repo::PendingSyncIntent>{};
    }
    std::vector<types::project_model::OperationEnvelope> operations_after(std::uint64_t revision) const {
        auto ops = repo::load_operations(*repository(), workspace().document_id,
                                         types::project_model::RevisionNumber{revision});
        EXPECT_TRUE(ops);
        return ops ? *ops : std::vector<types::project_model::OperationEnvelope>{};
    }

    server::AccountBearer bearer{"acct-a", "tok-a", kServer, 1};
};

TEST_F(WorkspaceQueue, OneIdNamesTheRevisionTheEntryAndTheCommit) {
    const DocumentSnapshot before = workspace();
    auto queued = queue_current_ai_workspace(repository(), bearer, kProject, before, 4,
                                             "canvas-workspace.reactivated-local");
    ASSERT_TRUE(queued) << queued.error().to_string();
    EXPECT_EQ(queued->snapshot.revision.value, 1u);
    EXPECT_EQ(queued->snapshot.state, before.state);
    EXPECT_EQ(queued->snapshot.content_hash, before.content_hash);

    const auto waiting = intents();
    ASSERT_EQ(waiting.size(), 1u);
    const repo::PendingSyncIntent& entry = waiting[0];
    EXPECT_EQ(entry.intent_id, queued->commit_id);
    EXPECT_EQ(entry.commit_id.uuid(), queued->commit_id);
    EXPECT_EQ(entry.account_id, "acct-a");
    EXPECT_EQ(entry.logical_key, "ws-1");

    const json& body = entry.payload;
    const json normalised = project_workspaces_projection::project_sync_workspace_document(before.state).value();
    const std::string hash = repo::state_content_hash(normalised).value();
    EXPECT_EQ(body["commit_id"], queued->commit_id.to_string());
    EXPECT_EQ(body["expected_revision"], 4);
    EXPECT_EQ(body["snapshot"], normalised);
    EXPECT_EQ(body["content_hash"], hash);
    ASSERT_EQ(body["operations"].size(), 1u);
    EXPECT_EQ(body["operations"][0]["base_revision"], 4);
    EXPECT_EQ(body["operations"][0]["payload"], json({{"kind", "canvas-workspace.reactivated-local"}}));
    EXPECT_NE(body["operations"][0]["operation_id"], body["commit_id"]);
    EXPECT_EQ(body["seed"], json({{"document_id", before.document_id.to_string()},
                                  {"schema_version", 4},
                                  {"initial_state", normalised},
                                  {"content_hash", hash}}));

    const auto ops = operations_after(0);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].operation_id.to_string(), body["operations"][0]["operation_id"]);
    EXPECT_EQ(ops[0].base_revision.value, 0u);
    EXPECT_EQ(ops[0].actor.id, "project-sync");
    EXPECT_EQ(ops[0].actor.kind, types::project_model::ActorKind::System);
    EXPECT_EQ(ops[0].actor.device_id, "local");

    // Queued again: the workspace still has one waiting commit, the new one
    // with the second caller's expected revision.
    auto again = queue_current_ai_workspace(repository(), bearer, kProject, queued->snapshot, 5,
                                            "canvas-workspace.reactivated-local");
    ASSERT_TRUE(again) << again.error().to_string();
    const auto now_waiting = intents();
    ASSERT_EQ(now_waiting.size(), 1u);
    EXPECT_EQ(now_waiting[0].intent_id, again->commit_id);
    EXPECT_EQ(now_waiting[0].payload["expected_revision"], 5);
}

TEST_F(WorkspaceQueue, RefusalsWriteNothing) {
    const DocumentSnapshot before = workspace();
    for (json id : {json(), json(7)}) {
        DocumentSnapshot keyless = before;
        if (id.is_null()) {
            keyless.state.erase("workspaceId");
        } else {
            keyless.state["workspaceId"] = id;
        }
        auto refused = queue_current_ai_workspace(repository(), bearer, kProject, keyless, 0, "k");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "Project repository error: AI Studio Workspace has no durable identity");
    }
    DocumentSnapshot broken = before;
    broken.state["pages"] = 3;
    EXPECT_FALSE(queue_current_ai_workspace(repository(), bearer, kProject, broken, 0, "k"));
    EXPECT_TRUE(intents().empty());
    EXPECT_EQ(workspace().revision.value, 0u);
}

TEST_F(WorkspaceQueue, AnotherServersWaitingCommitBlocksAllButAnExplicitChoice) {
    auto first = queue_current_ai_workspace(repository(), bearer, kProject, workspace(), 2, "k");
    ASSERT_TRUE(first) << first.error().to_string();

    // The project moved to another server while that commit waited.
    sync_to("http://127.0.0.1:10");
    server::AccountBearer moved = bearer;
    moved.base_url = "http://127.0.0.1:10";
    auto refused = queue_current_ai_workspace(repository(), moved, kProject, workspace(), 0, "k");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Project repository error: Project Sync conflict: AI Studio Workspace was edited under another account "
              "or server during sync");
    EXPECT_EQ(workspace().revision.value, 1u);

    auto kept = queue_current_ai_workspace_after_explicit_resolution(repository(), moved, kProject, workspace(), 0,
                                                                     "canvas-workspace.conflict.keep-local");
    ASSERT_TRUE(kept) << kept.error().to_string();
    const auto waiting = intents();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].intent_id, kept->commit_id);
}

TEST_F(WorkspaceQueue, ALocalEditMeanwhileIsQueuedAsItNowStands) {
    const DocumentSnapshot stale = workspace();
    commit(stale.document_id, 0, workspace_document("ws-1", "Edited", {"p1"}, 1));

    auto queued = queue_current_ai_workspace(repository(), bearer, kProject, stale, 0, "k");
    ASSERT_TRUE(queued) << queued.error().to_string();
    EXPECT_EQ(queued->snapshot.revision.value, 2u);
    EXPECT_EQ(queued->snapshot.state["title"], "Edited");
    ASSERT_EQ(intents().size(), 1u);
    EXPECT_EQ(intents()[0].payload["snapshot"]["title"], "Edited");

    // With no attempt left the catalogue's refusal is the answer.
    auto last = queue_current_ai_workspace_attempt(repository(), bearer, kProject, stale, 0, json{{"kind", "k"}},
                                                   false, 1);
    ASSERT_FALSE(last);
    EXPECT_NE(last.error().to_string().find("document revision conflict: expected"), std::string::npos)
        << last.error().to_string();
    EXPECT_EQ(intents()[0].intent_id, queued->commit_id);
}

TEST_F(WorkspaceQueue, AMergeBecomesTheLocalContentWithItsSaveTime) {
    using namespace std::chrono;
    DocumentSnapshot merged = workspace();
    merged.state = workspace_document("ws-1", "Merged", {"p1"}, 9);
    merged.content_hash = repo::state_content_hash(merged.state).value();
    const sys_time<nanoseconds> at = sys_days{2026y / 12 / 1} + 10h + 250ms;
    auto queued = queue_merged_ai_workspace(repository(), bearer, kProject, merged, 3, at);
    ASSERT_TRUE(queued) << queued.error().to_string();
    EXPECT_EQ(queued->snapshot.state["title"], "Merged");
    EXPECT_EQ(intents()[0].payload["operations"][0]["payload"],
              json({{"kind", "canvas-workspace.merged"}, {"saved_at", "2026-12-01T10:00:00.250+00:00"}}));
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_queue
