// The outbox replay against the stand-in: entries sent in order and
// settled, the run ending at the first one that cannot go, a refused commit
// merged and sent in the same run, a commit the server applied while its
// answer was lost acknowledged once on the next run, and pages of 100.

#include "persistence/sync/project_sync_outbox_replay.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"

namespace tavik::commands::project::project_sync_outbox_replay {
namespace {

using namespace testing::synced_catalog_names;

const std::string kCommits = "/v0/collab/projects/" + kProjectText + "/documents/project-settings/commits";

// Settings both sides agreed on at server revision 2, and this device's
// rename of them waiting in the outbox.
class OutboxReplay : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        const json base = {{"version", 1}, {"projectId", kProjectText}, {"name", "Film"}, {"settings", {{"fps", 25.0}}}};
        auto created = repo::create_keyed_document(*repository(), kProject, types::project_model::DocumentId::random(),
                                                   DocumentKind::ProjectSettings, "", 1, base, hash(base));
        ASSERT_TRUE(created) << created.error().to_string();
        settings_ = *created;
        agreed(*settings_, 2, settings_->content_hash);
        documents_->put(kProjectText, "project-settings", std::nullopt,
                        {{"document_id", settings_->document_id.to_string()},
                         {"revision", 2},
                         {"schema_version", 1},
                         {"state", base},
                         {"content_hash", hash(base)}});
    }
    static std::string hash(const json& state) { return project_sync_catalog::settings_content_hash(state).value(); }
    // This device's change of the settings, queued as the settings
    // authority queues it.
    void rename(const std::string& name) {
        const auto current = local(DocumentKind::ProjectSettings, "");
        json state = current.state;
        state["name"] = name;
        auto prepared = project_sync_catalog::prepare_project_settings_commit(current, state, hash(state),
                                                                             "project-sync.flush");
        const auto id = project_sync_catalog::prepared_intent_id(prepared.body).value();
        auto done = sync().commit_document_with_sync_intent(
            prepared.request, repo::SyncIntentRequest{id, "acct-a", prepared.body}, std::nullopt);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    Result<OutboxReplayOutcome> replay(const server::AccountBearer& with) {
        return runtime::block_on(replay_project_sync_outbox(repository(), *client_, with, kProject));
    }
    Result<OutboxReplayOutcome> replay() { return replay(bearer_); }
    std::uint64_t server_revision() const {
        return documents_->document(kProjectText, "project-settings", std::nullopt)["revision"].get<std::uint64_t>();
    }
    std::uint64_t head_remote_revision() const {
        auto head = sync().project_sync_head(kProject, settings_->document_id);
        EXPECT_TRUE(head && *head);
        return head && *head ? (*head)->remote_revision_number.value : 0;
    }

    std::optional<repo::DocumentSnapshot> settings_;
};

TEST_F(OutboxReplay, AnEmptyOutboxSendsNothing) {
    const auto outcome = replay();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_FALSE(outcome->failure);
    EXPECT_FALSE(outcome->documents_changed);
    EXPECT_TRUE(requests("POST", kCommits).empty());
}

TEST_F(OutboxReplay, AWaitingCommitIsSentAndItsHeadRecorded) {
    rename("Film (final)");
    const auto waiting = intents();
    ASSERT_EQ(waiting.size(), 1u);
    const auto outcome = replay();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_FALSE(outcome->failure);
    EXPECT_TRUE(intents().empty());
    EXPECT_EQ(server_revision(), 3u);
    EXPECT_EQ(head_remote_revision(), 3u);
    const auto sent = requests("POST", kCommits);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].body), waiting[0].payload);  // posted unchanged
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-a");
}

TEST_F(OutboxReplay, AnEntryOfAnotherServerOrAccountStopsTheRunUnsent) {
    rename("Film (final)");
    server::AccountBearer elsewhere = bearer_;
    elsewhere.base_url = "http://127.0.0.1:1";
    server::AccountBearer someone = bearer_;
    someone.user_id = "acct-b";
    const std::pair<server::AccountBearer, std::string> cases[] = {{elsewhere, "server-mismatch"},
                                                                   {someone, "account-mismatch"}};
    for (const auto& [with, code] : cases) {
        const auto outcome = replay(with);
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        EXPECT_EQ(outcome->failure, code);
        ASSERT_EQ(intents().size(), 1u);
        EXPECT_FALSE(intents()[0].last_error);
    }
    client_->bump_auth_epoch();  // signed in again since the run began
    EXPECT_EQ(replay()->failure, "account-mismatch");
    EXPECT_TRUE(requests("POST", kCommits).empty());
}

TEST_F(OutboxReplay, ServerFailuresMarkTheEntryWithTheirCode) {
    rename("Film (final)");
    const std::pair<int, std::string> cases[] = {{429, "offline"}, {500, ""}};
    std::uint32_t attempts = 0;
    for (const auto& [status, code] : cases) {
        stand_in_.script("POST", kCommits, {test::json_reply(status, {{"detail", "no"}})});
        const auto outcome = replay();
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        ASSERT_TRUE(outcome->failure);
        if (!code.empty()) { EXPECT_EQ(*outcome->failure, code); }
        const auto waiting = intents();
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0].last_error, outcome->failure);
        EXPECT_EQ(waiting[0].attempt_count, ++attempts);
    }
    // A failed entry is tried again by the next run.
    ASSERT_TRUE(replay());
    EXPECT_TRUE(intents().empty());
    EXPECT_EQ(server_revision(), 3u);
}

TEST_F(OutboxReplay, ARefusedCommitIsMergedAndTheMergeSentInTheSameRun) {
    // Another device changed the rate since both last agreed.
    json theirs = local(DocumentKind::ProjectSettings, "").state;
    theirs["settings"]["fps"] = 50.0;
    documents_->put(kProjectText, "project-settings", std::nullopt,
                    {{"document_id", settings_->document_id.to_string()},
                     {"revision", 3},
                     {"schema_version", 1},
                     {"state", theirs},
                     {"content_hash", hash(theirs)}});
    rename("Film (final)");
    const auto outcome = replay();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_FALSE(outcome->failure);
    EXPECT_TRUE(outcome->documents_changed);
    EXPECT_TRUE(intents().empty());
    const json server = documents_->document(kProjectText, "project-settings", std::nullopt);
    EXPECT_EQ(server["revision"], 4);
    EXPECT_EQ(server["state"]["name"], "Film (final)");
    EXPECT_EQ(server["state"]["settings"]["fps"], 50.0);
    EXPECT_EQ(requests("POST", kCommits).size(), 2u);
    EXPECT_EQ(head_remote_revision(), 4u);
}

TEST_F(OutboxReplay, ACommitAppliedWhileItsAnswerWasLostIsAcknowledgedOnce) {
    rename("Film (final)");
    stand_in_.replace_next_reply("POST", kCommits, test::json_reply(502, {{"detail", "bad gateway"}}), true);
    const auto lost = replay();
    ASSERT_TRUE(lost);
    ASSERT_TRUE(lost->failure);
    EXPECT_EQ(server_revision(), 3u);  // the server applied it
    ASSERT_EQ(intents().size(), 1u);

    const auto again = replay();
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_FALSE(again->failure);
    EXPECT_TRUE(intents().empty());
    EXPECT_EQ(server_revision(), 3u);  // not applied twice
    EXPECT_EQ(head_remote_revision(), 3u);
    const auto sent = requests("POST", kCommits);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(json::parse(sent[0].body)["commit_id"], json::parse(sent[1].body)["commit_id"]);
    EXPECT_EQ(documents_->applied_commits().size(), 1u);
}

TEST_F(OutboxReplay, AnOutboxLongerThanAPageIsDrainedInOneRun) {
    for (int i = 0; i < 101; ++i) {
        const std::string key = "ws-" + std::to_string(i);
        catalog_.add_workspace(key, 0);
        const auto workspace = local(DocumentKind::CanvasWorkspace, key);
        const json sent = project_workspaces_projection::project_sync_workspace_document(workspace.state).value();
        documents_->put(kProjectText, "canvas-workspace", key,
                        {{"document_id", workspace.document_id.to_string()},
                         {"revision", 0},
                         {"schema_version", 4},
                         {"state", sent},
                         {"content_hash", repo::state_content_hash(sent).value()}});
        auto queued = project_sync_queue::queue_current_ai_workspace(repository(), bearer_, kProject, workspace, 0,
                                                                     "canvas-workspace.reactivated-local");
        ASSERT_TRUE(queued) << queued.error().to_string();
    }
    const auto outcome = replay();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_FALSE(outcome->failure);
    EXPECT_TRUE(intents().empty());
    EXPECT_EQ(documents_->applied_commits().size(), 101u);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_outbox_replay
