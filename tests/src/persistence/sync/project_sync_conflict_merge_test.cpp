// Merging a refused commit with the server's copy instead of reporting a
// conflict: an AI Studio workspace both devices changed since they last
// agreed, Project settings whose merge is the server's own, the run's budget
// of three and the kinds that are never merged, against the stand-in's
// sync documents.

#include "persistence/sync/project_sync_conflict_merge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_settings_merge.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"

namespace tavik::commands::project::project_sync_conflict_merge {
namespace {

using namespace testing::synced_catalog_names;

bool merge(testing::SyncedCatalog& t, const repo::PendingSyncIntent& entry, std::uint8_t& budget) {
    return runtime::block_on(merged_instead_of_conflict(t.repository(), *t.client(), t.bearer(), entry, budget));
}

// A workspace both sides last agreed on at server revision 3, renamed on
// another device since (server revision 4) and re-marked here.
class WorkspaceConflict : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        catalog_.add_workspace("ws-1", 0);
        const auto base = local(DocumentKind::CanvasWorkspace, "ws-1");
        const json sent = project_workspaces_projection::project_sync_workspace_document(base.state).value();
        agreed(base, 3, repo::state_content_hash(sent).value());

        json theirs = sent;
        theirs["title"] = "Renamed elsewhere";
        theirs["ownerUserId"] = "someone-else";
        documents_->put(kProjectText, "canvas-workspace", std::string("ws-1"),
                        {{"document_id", base.document_id.to_string()},
                         {"revision", 4},
                         {"schema_version", 4},
                         {"state", theirs},
                         {"content_hash", repo::state_content_hash(theirs).value()}});

        json mine = base.state;
        mine["pages"][0]["view"]["zoom"] = 2;
        catalog_.commit(base.document_id, 0, mine);
        auto queued = project_sync_queue::queue_current_ai_workspace(
            repository(), bearer_, kProject, local(DocumentKind::CanvasWorkspace, "ws-1"), 3,
            "canvas-workspace.reactivated-local");
        ASSERT_TRUE(queued) << queued.error().to_string();
        entry_ = refused_entry(base.document_id);
    }
    repo::PendingSyncIntent entry_;
};

TEST_F(WorkspaceConflict, BothDevicesEditsSurviveInOneMergedCommitExpectingTheServersRevision) {
    std::uint8_t budget = kMergeBudget;
    ASSERT_TRUE(merge(*this, entry_, budget));
    EXPECT_EQ(budget, 2);

    const auto waiting = intents();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_NE(waiting[0].intent_id, entry_.intent_id);
    const json& body = waiting[0].payload;
    EXPECT_EQ(body["expected_revision"], 4);
    EXPECT_EQ(body["operations"][0]["payload"]["kind"], "canvas-workspace.merged");
    EXPECT_TRUE(body["operations"][0]["payload"]["saved_at"].get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(body["snapshot"]["title"], "Renamed elsewhere");
    EXPECT_EQ(body["snapshot"]["pages"][0]["view"]["zoom"], 2);
    // The owner stays on this device: the server copy carries no personal members.
    EXPECT_FALSE(body["snapshot"].contains("ownerUserId"));

    const auto merged = local(DocumentKind::CanvasWorkspace, "ws-1");
    EXPECT_EQ(merged.state["title"], "Renamed elsewhere");
    EXPECT_EQ(merged.state["ownerUserId"], canvas_history_testing::kUser);
    EXPECT_EQ(merged.state["pages"][0]["view"]["zoom"], 2);
    EXPECT_EQ(merged.content_hash, repo::state_content_hash(merged.state).value());
}

TEST_F(WorkspaceConflict, TheBudgetAndTheKindsThatAreNeverMerged) {
    std::uint8_t none = 0;
    EXPECT_FALSE(merge(*this, entry_, none));
    EXPECT_EQ(intents()[0].intent_id, entry_.intent_id);

    repo::PendingSyncIntent generation = entry_;
    generation.payload["operations"][0]["payload"]["kind"] = "canvas-workspace.generation-conflict";
    std::uint8_t budget = kMergeBudget;
    EXPECT_FALSE(merge(*this, generation, budget));
    EXPECT_EQ(budget, kMergeBudget);

    // A server copy that cannot be read still costs its unit.
    stand_in_.script("GET", "/v0/collab/projects/{}/documents/{}/{}", {test::json_reply(404, {{"detail", "gone"}})});
    EXPECT_FALSE(merge(*this, entry_, budget));
    EXPECT_EQ(budget, kMergeBudget - 1);
    EXPECT_EQ(intents()[0].intent_id, entry_.intent_id);
    EXPECT_EQ(intents()[0].last_error, "conflict");
}

class SettingsConflict : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        const json base = {{"version", 1}, {"projectId", kProjectText}, {"name", "Film"},
                           {"settings", {{"default_fps", 25.0}, {"default_sequence_width", 1920}}}};
        auto created = repo::create_keyed_document(*repository(), kProject, types::project_model::DocumentId::random(),
                                                   DocumentKind::ProjectSettings, "", 1, base,
                                                   project_sync_settings_merge::settings_hash(base).value());
        ASSERT_TRUE(created) << created.error().to_string();
        settings_ = *created;
        agreed(*settings_, 2, settings_->content_hash);
        theirs_ = base;
        theirs_["settings"]["default_fps"] = 50.0;
        documents_->put(kProjectText, "project-settings", std::nullopt,
                        {{"document_id", settings_->document_id.to_string()},
                         {"revision", 3},
                         {"schema_version", 1},
                         {"state", theirs_},
                         {"content_hash", project_sync_settings_merge::settings_hash(theirs_).value()}});
    }
    // Queues `state` as this device's settings commit from the agreed base.
    repo::PendingSyncIntent queue_local(const json& state) {
        auto prepared = project_sync_catalog::prepare_project_settings_commit(
            *settings_, state, project_sync_settings_merge::settings_hash(state).value(), "project-sync.flush");
        const auto id = project_sync_catalog::prepared_intent_id(prepared.body).value();
        auto done = sync().commit_document_with_sync_intent(
            prepared.request, repo::SyncIntentRequest{id, "acct-a", prepared.body}, std::nullopt);
        EXPECT_TRUE(done) << done.error().to_string();
        return refused_entry(settings_->document_id);
    }
    std::optional<repo::DocumentSnapshot> settings_;
    json theirs_;
};

TEST_F(SettingsConflict, AMergeThatDiffersFromTheServersIsQueuedAgainstItsRevision) {
    json mine = settings_->state;
    mine["name"] = "Film (final)";
    const auto entry = queue_local(mine);
    std::uint8_t budget = kMergeBudget;
    ASSERT_TRUE(merge(*this, entry, budget));
    EXPECT_EQ(budget, 2);
    const auto waiting = intents();
    ASSERT_EQ(waiting.size(), 1u);
    const json& body = waiting[0].payload;
    EXPECT_EQ(body["expected_revision"], 3);
    EXPECT_EQ(body["operations"][0]["payload"]["kind"], "project-settings.merged");
    EXPECT_EQ(body["snapshot"]["name"], "Film (final)");
    EXPECT_EQ(body["snapshot"]["settings"]["default_fps"], 50.0);
    EXPECT_EQ(local(DocumentKind::ProjectSettings, "").state, body["snapshot"]);
}

TEST_F(SettingsConflict, AMergeThatIsTheServersOwnIsAdoptedWithoutSending) {
    // This device saved the agreed settings again; the other device's rate
    // is all that changed.
    json same = settings_->state;
    same["settings"]["default_fps"] = 50.0;
    const auto entry = queue_local(same);
    std::uint8_t budget = kMergeBudget;
    ASSERT_TRUE(merge(*this, entry, budget));
    EXPECT_TRUE(intents().empty());
    const auto adopted = local(DocumentKind::ProjectSettings, "");
    EXPECT_EQ(adopted.state, theirs_);
    auto head = sync().project_sync_head(kProject, adopted.document_id);
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->remote_revision_number.value, 3u);
    EXPECT_EQ((*head)->local_revision_number, adopted.revision);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_conflict_merge
