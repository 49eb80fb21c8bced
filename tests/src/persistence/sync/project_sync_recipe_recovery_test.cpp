// The recovery of a workspace whose queued upload the server refused for
// its legacy recipe file paths: what counts as that refusal, which queued
// bodies are well formed, the one re-queue over the server revision, and
// every doubt that leaves the queue as it was.

#include "persistence/sync/project_sync_recipe_recovery.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_reconcile.hpp"
#include "server/project_documents.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"

namespace tavik::commands::project::project_sync_reconcile::recipe_recovery {
namespace {

using namespace testing::synced_catalog_names;
using server::project_documents::KeyedProjectDocumentSnapshot;

const std::string kRefusal = R"(unexpected status 422: {"detail":"Invalid Project Sync Workspace"})";
const std::string kKey = "ws-r";
constexpr std::uint64_t kServerRevision = 3;

// A workspace whose first page holds one generation node with `recipe`.
json with_recipe(json state, const json& recipe) {
    state["pages"][0]["graph"]["nodes"] = json::array({{{"id", "n1"},
                                                        {"kind", "text"},
                                                        {"title", "Shot"},
                                                        {"x", 0},
                                                        {"y", 0},
                                                        {"w", 10},
                                                        {"h", 10},
                                                        {"data", {{"text", "shot"}, {"generationRecipe", recipe}}}}});
    return state;
}

json file_recipe() { return {{"inputs", json::array({{{"filePath", "/home/u/shot.png"}}})}}; }

class RecipeRecovery : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        catalog_.add_workspace(kKey, 0);
        const auto doc = local(DocumentKind::CanvasWorkspace, kKey);
        remote_state_ = doc.state;
        remote_state_["title"] = "On the server";
        agreed(doc, kServerRevision, repo::state_content_hash(remote_state_).value());
    }

    // The body an older device queued: the content with its recipe file
    // paths still in place, for the server revision.
    json legacy_body(const types::project_model::DocumentSnapshot& doc, const utils::Uuid& commit_id,
                     const json& state) const {
        const std::string hash = repo::state_content_hash(state).value();
        return {{"commit_id", commit_id.to_string()},
                {"expected_revision", kServerRevision},
                {"snapshot", state},
                {"content_hash", hash},
                {"operations", json::array()},
                {"seed",
                 {{"document_id", doc.document_id.to_string()},
                  {"schema_version", 4},
                  {"initial_state", state},
                  {"content_hash", hash}}}};
    }

    // Commits the legacy content locally with its outbox entry, then marks
    // the entry as the server's refusal left it.
    void queue_legacy(const std::optional<std::string>& last_error = kRefusal) {
        const auto doc = local(DocumentKind::CanvasWorkspace, kKey);
        const json state = with_recipe(doc.state, file_recipe());
        const utils::Uuid commit_id = utils::Uuid::v4();
        repo::CommitDocumentRequest request;
        request.commit_id = types::project_model::RevisionId(commit_id);
        request.document_id = doc.document_id;
        request.expected_revision = doc.revision;
        types::project_model::OperationEnvelope op;
        op.operation_id = utils::Uuid::v4();
        op.document_id = doc.document_id;
        op.base_revision = doc.revision;
        op.actor = types::project_model::Actor{"project-sync", types::project_model::ActorKind::System, "local"};
        op.payload = {{"kind", "canvas-workspace.reactivated-local"}};
        request.operations.push_back(std::move(op));
        request.snapshot = state;
        request.content_hash = repo::state_content_hash(state).value();
        auto committed = sync().commit_document_with_sync_intent(
            request, repo::SyncIntentRequest{commit_id, "acct-a", legacy_body(doc, commit_id, state)},
            RevisionNumber{kServerRevision});
        ASSERT_TRUE(committed) << committed.error().to_string();
        if (last_error) {
            ASSERT_TRUE(repo::update_intent(*repository(), commit_id, "acct-a", "failed", *last_error, true));
        }
    }

    KeyedProjectDocumentSnapshot record() const {
        return {local(DocumentKind::CanvasWorkspace, kKey).document_id.to_string(),
                kProjectText,
                "canvas-workspace",
                kKey,
                kServerRevision,
                4,
                remote_state_,
                repo::state_content_hash(remote_state_).value(),
                std::nullopt};
    }

    Result<bool> recover(const KeyedProjectDocumentSnapshot& server_record) {
        return recover_legacy_recipe_queue(repository(), bearer_, kProject, local(DocumentKind::CanvasWorkspace, kKey),
                                           server_record);
    }

    json remote_state_;
};

TEST_F(RecipeRecovery, TheRefusalIsThe422DetailOverAQueuedRecipeThatNamesAFile) {
    queue_legacy();
    const repo::PendingSyncIntent refused = intents().at(0);
    struct Case {
        const char* name;
        std::optional<std::string> last_error;
        json recipe;              // replaces the queued snapshot's recipe
        bool locator_in_seed;     // the seed's initial state keeps the file path
        bool expected;
    };
    const json number_path = {{"inputs", json::array({{{"filePath", 7}}})}};
    const json null_path = {{"inputs", json::array({{{"filePath", nullptr}}})}};
    const Case cases[] = {
        {"the refusal", kRefusal, file_recipe(), false, true},
        {"status 400", R"(unexpected status 400: {"detail":"Invalid Project Sync Workspace"})", file_recipe(), false, false},
        {"other letter case", R"(unexpected status 422: {"detail":"invalid project sync workspace"})", file_recipe(), false, false},
        {"not JSON", "unexpected status 422: Invalid Project Sync Workspace", file_recipe(), false, false},
        {"no last error", std::nullopt, file_recipe(), false, false},
        {"a number path", kRefusal, number_path, false, false},
        {"a null path", kRefusal, null_path, false, false},
        {"only the seed names a file", kRefusal, null_path, true, true},
    };
    for (const Case& c : cases) {
        repo::PendingSyncIntent intent = refused;
        intent.last_error = c.last_error;
        intent.payload["snapshot"] = with_recipe(intent.payload["snapshot"], c.recipe);
        if (!c.locator_in_seed) intent.payload["seed"]["initial_state"] = intent.payload["snapshot"];
        EXPECT_EQ(rejected_legacy_recipe(intent), c.expected) << c.name;
    }

    // A recipe in an attempt's request or in an output's provenance counts too.
    for (const json& node : {json{{"data", {{"attempts", json::array({{{"request", {{"generationRecipe", file_recipe()}}}}})}}}},
                             json{{"data", {{"attempts", json::array({{{"outputs", json::array({{{"provenance", {{"recipe", file_recipe()}}}}})}}})}}}}}) {
        repo::PendingSyncIntent intent = refused;
        intent.payload["snapshot"]["pages"][0]["graph"]["nodes"] = json::array({node});
        intent.payload["seed"]["initial_state"] = intent.payload["snapshot"];
        EXPECT_TRUE(rejected_legacy_recipe(intent)) << node.dump();
    }
}

TEST_F(RecipeRecovery, AQueuedBodyIsWellFormedOnlyForThisDocumentAndWorkspace) {
    queue_legacy();
    const repo::PendingSyncIntent refused = intents().at(0);
    const auto doc = local(DocumentKind::CanvasWorkspace, kKey);
    struct Case {
        const char* name;
        const char* pointer;
        json value;
        bool expected;
    };
    const Case cases[] = {
        {"as queued", "/expected_revision", kServerRevision, true},
        {"revision 0", "/expected_revision", 0, true},
        {"revision -1", "/expected_revision", -1, false},
        {"revision 1.5", "/expected_revision", 1.5, false},
        {"another commit id", "/commit_id", utils::Uuid::v4().to_string(), false},
        {"another document", "/seed/document_id", utils::Uuid::v4().to_string(), false},
        {"seed schema 3", "/seed/schema_version", 3, false},
        {"snapshot of another workspace", "/snapshot/workspaceId", "ws-other", false},
        {"snapshot version 3", "/snapshot/version", 3, false},
        {"a wrong snapshot hash", "/content_hash", std::string(64, '0'), false},
        {"a wrong seed hash", "/seed/content_hash", std::string(64, '0'), false},
        {"seed of another workspace", "/seed/initial_state/workspaceId", "ws-other", false},
    };
    for (const Case& c : cases) {
        repo::PendingSyncIntent intent = refused;
        intent.payload[json::json_pointer(c.pointer)] = c.value;
        auto valid = valid_queued_snapshot(intent, doc, kKey);
        ASSERT_TRUE(valid) << c.name;
        EXPECT_EQ(*valid, c.expected) << c.name;
    }
}

TEST_F(RecipeRecovery, AStuckQueueIsQueuedAgainOverTheServerRevision) {
    queue_legacy();
    const auto before = intents();
    ASSERT_EQ(before.size(), 1u);
    auto requeued = recover(record());
    ASSERT_TRUE(requeued) << requeued.error().to_string();
    EXPECT_TRUE(*requeued);

    const auto after = intents();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].intent_id, before[0].intent_id);
    EXPECT_FALSE(after[0].last_error);
    EXPECT_EQ(after[0].payload["expected_revision"], kServerRevision);
    EXPECT_EQ(after[0].payload["operations"][0]["payload"]["kind"], "canvas-workspace.recipe-projection-upgraded");
    EXPECT_EQ(after[0].payload["operations"][0]["base_revision"], kServerRevision);
}

// Each doubt, arranged over a stuck queue, against the server record.
enum class Doubt { OtherFailure, HeadAhead, OtherRevision, StateNotItsHash, OtherWorkspaceId, Schema3, OtherOrigin };

class RecipeRecoveryDoubt : public RecipeRecovery, public ::testing::WithParamInterface<Doubt> {
protected:
    void arrange(KeyedProjectDocumentSnapshot& r) {
        switch (GetParam()) {
            case Doubt::OtherFailure:
                for (const auto& entry : intents()) {
                    ASSERT_TRUE(repo::update_intent(*repository(), entry.intent_id, "acct-a", "failed", "conflict", true));
                }
                break;
            case Doubt::HeadAhead:
                ASSERT_TRUE(sync().activate_project_sync_head(repo::SyncHeadActivation{
                    kProject, local(DocumentKind::CanvasWorkspace, kKey).document_id, "acct-a", bearer_.base_url,
                    r.content_hash, RevisionNumber{kServerRevision}, RevisionNumber{99}}));
                break;
            case Doubt::OtherRevision: r.revision = kServerRevision + 1; break;
            case Doubt::StateNotItsHash: r.state["title"] = "Changed"; break;
            case Doubt::OtherWorkspaceId: r.state["workspaceId"] = "ws-x"; break;
            case Doubt::Schema3: r.schema_version = 3; break;
            case Doubt::OtherOrigin:
                ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-a"),
                                                         "http://127.0.0.1:9"));
                break;
        }
    }
};

TEST_P(RecipeRecoveryDoubt, LeavesTheQueueAsItWas) {
    queue_legacy();
    KeyedProjectDocumentSnapshot server_record = record();
    arrange(server_record);
    const auto before = intents();
    auto requeued = recover(server_record);
    ASSERT_TRUE(requeued) << requeued.error().to_string();
    EXPECT_FALSE(*requeued);
    EXPECT_EQ(intents(), before);
}

INSTANTIATE_TEST_SUITE_P(Doubts, RecipeRecoveryDoubt,
                         ::testing::Values(Doubt::OtherFailure, Doubt::HeadAhead, Doubt::OtherRevision,
                                           Doubt::StateNotItsHash, Doubt::OtherWorkspaceId, Doubt::Schema3,
                                           Doubt::OtherOrigin));

TEST_F(RecipeRecovery, TheReconcileRecoversAndCountsItAsAChange) {
    queue_legacy();
    const KeyedProjectDocumentSnapshot server_record = record();
    documents_->put(kProjectText, "canvas-workspace", kKey,
                    {{"document_id", server_record.document_id},
                     {"revision", server_record.revision},
                     {"schema_version", 4},
                     {"state", server_record.state},
                     {"content_hash", server_record.content_hash},
                     {"committed_at", "2026-12-01T00:00:00+00:00"}});
    auto changed = runtime::block_on(reconcile_remote_ai_workspaces(repository(), *client_, bearer_, kProject));
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_TRUE(*changed);
    ASSERT_EQ(intents().size(), 1u);
    EXPECT_EQ(intents()[0].payload["operations"][0]["payload"]["kind"], "canvas-workspace.recipe-projection-upgraded");
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_reconcile::recipe_recovery
