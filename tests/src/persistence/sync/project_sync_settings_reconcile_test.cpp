// The flush's Project settings pass against the stand-in: a server change
// over an unmoved local document taken into the open project and the
// catalogue, both sides moved kept as a conflict, a queued commit left to the
// outbox, and the seeding of a document the server never acknowledged.

#include "persistence/sync/project_sync_settings_reconcile.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_catalog.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync_settings_reconcile {
namespace {

using namespace testing::synced_catalog_names;

std::string hash(const json& state) { return project_sync_catalog::settings_content_hash(state).value(); }

class SettingsPass : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        runtime::block_on([&]() -> runtime::Task<void> {
            auto id = co_await state_->project.project_id.write();
            *id = kProject;
        }());
        ASSERT_TRUE(project_sync_catalog::persist_project_settings_authority(repository(), project(), kProject,
                                                                             "project-sync.flush"));
        settings_ = local(DocumentKind::ProjectSettings, "");
    }
    types::ProjectState project() {
        return runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
            auto held = co_await state_->project.project.read();
            co_return *held;
        }());
    }
    json renamed(const json& state, const std::string& name) {
        json out = state;
        out["name"] = name;
        return out;
    }
    void server_has(const json& state, std::uint64_t revision, std::optional<std::string> claimed_hash = {}) {
        documents_->put(kProjectText, "project-settings", std::nullopt,
                        {{"document_id", settings_.document_id.to_string()},
                         {"revision", revision},
                         {"schema_version", 1},
                         {"state", state},
                         {"content_hash", claimed_hash.value_or(hash(state))}});
    }
    void commit_locally(const json& state) {
        auto prepared = project_sync_catalog::prepare_project_settings_commit(local(DocumentKind::ProjectSettings, ""),
                                                                             state, hash(state), "project-sync.flush");
        const auto id = project_sync_catalog::prepared_intent_id(prepared.body).value();
        ASSERT_TRUE(sync().commit_document_with_sync_intent(
            prepared.request, repo::SyncIntentRequest{id, "acct-a", prepared.body}, std::nullopt));
    }
    Result<bool> pass() {
        return runtime::block_on(project_settings_pass(repository(), *client_, bearer_, *state_, kProject));
    }
    std::optional<repo::ProjectSyncHead> head() const {
        auto h = sync().project_sync_head(kProject, settings_.document_id);
        EXPECT_TRUE(h);
        return h ? *h : std::nullopt;
    }

    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Film");
    repo::DocumentSnapshot settings_;
};

TEST_F(SettingsPass, AServerChangeOverAnUnmovedDocumentIsTakenIntoTheOpenProject) {
    server_has(settings_.state, 4);
    agreed(settings_, 4, settings_.content_hash);
    const json theirs = renamed(settings_.state, "Film (their cut)");
    server_has(theirs, 6);

    const auto replaced = pass();
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_TRUE(*replaced);
    EXPECT_EQ(project().project_info.name, "Film (their cut)");
    const auto after = local(DocumentKind::ProjectSettings, "");
    EXPECT_EQ(after.state, theirs);
    EXPECT_EQ(after.revision.value, settings_.revision.value + 1);
    const auto ops = repo::load_operations(*repository(), after.document_id, settings_.revision);
    ASSERT_TRUE(ops);
    ASSERT_EQ(ops->size(), 1u);
    EXPECT_EQ((*ops)[0].actor.id, "project-sync");
    EXPECT_EQ((*ops)[0].actor.device_id, "remote");
    EXPECT_EQ((*ops)[0].payload, json({{"kind", "project-settings.fast-forwarded"}, {"remoteRevision", 6}}));
    EXPECT_EQ(head()->remote_revision_number.value, 6u);
    EXPECT_EQ(head()->local_revision_number, after.revision);
}

TEST_F(SettingsPass, ANeverChangedDocumentWithoutAHeadTakesTheServersCopy) {
    server_has(renamed(settings_.state, "Server name"), 2);
    ASSERT_TRUE(pass().value());
    EXPECT_EQ(project().project_info.name, "Server name");
}

TEST_F(SettingsPass, AServerCopyWhoseHashIsNotItsStateIsRefusedAndNothingChanges) {
    server_has(renamed(settings_.state, "Forged"), 2, std::string(64, 'f'));
    const auto replaced = pass();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().to_string(), TavikError::io("Server returned an invalid Project settings document").to_string());
    EXPECT_EQ(project().project_info.name, "Film");
    EXPECT_EQ(local(DocumentKind::ProjectSettings, "").revision, settings_.revision);
}

TEST_F(SettingsPass, BothSidesMovedIsKeptAsAConflict) {
    agreed(settings_, 4, settings_.content_hash);
    commit_locally(renamed(settings_.state, "Mine"));
    ASSERT_TRUE(sync().acknowledge_sync_intent(intents()[0].intent_id, "acct-a", RevisionNumber{5}));
    commit_locally(renamed(settings_.state, "Mine again"));
    // The replay has not sent the second commit; drop it so the pass sees a
    // document that moved with nothing queued.
    ASSERT_TRUE(sync().discard_sync_intent(intents()[0].intent_id, "acct-a"));
    server_has(renamed(settings_.state, "Theirs"), 7);

    ASSERT_FALSE(pass().value());
    EXPECT_EQ(project().project_info.name, "Film");
    EXPECT_EQ(local(DocumentKind::ProjectSettings, "").state["name"], "Mine again");
    const auto waiting = intents();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].last_error, "conflict");
}

TEST_F(SettingsPass, AQueuedCommitLeavesTheServersCopyAlone) {
    server_has(settings_.state, 1);
    agreed(settings_, 1, settings_.content_hash);
    commit_locally(renamed(settings_.state, "Mine"));
    server_has(renamed(settings_.state, "Theirs"), 2);
    ASSERT_FALSE(pass().value());
    EXPECT_EQ(project().project_info.name, "Film");
    EXPECT_EQ(intents().size(), 1u);
    EXPECT_FALSE(intents()[0].last_error);
}

TEST_F(SettingsPass, EqualContentRecordsTheHead) {
    server_has(settings_.state, 9);
    ASSERT_FALSE(pass().value());
    ASSERT_TRUE(head());
    EXPECT_EQ(head()->remote_revision_number.value, 9u);
    EXPECT_EQ(head()->local_revision_number, settings_.revision);
}

TEST_F(SettingsPass, AServerWithoutTheDocumentIsSeededFromTheLocalOneOrTheQueuedCommitsBase) {
    ASSERT_FALSE(pass().value());
    json created = documents_->document(kProjectText, "project-settings", std::nullopt);
    EXPECT_EQ(created["state"], settings_.state);
    EXPECT_EQ(head()->remote_revision_number.value, 0u);
    EXPECT_EQ(head()->local_revision_number, settings_.revision);
}

TEST_F(SettingsPass, AQueuedCommitSeedsTheServerWithItsBase) {
    commit_locally(renamed(settings_.state, "Mine"));
    ASSERT_FALSE(pass().value());
    json created = documents_->document(kProjectText, "project-settings", std::nullopt);
    EXPECT_EQ(created["state"], settings_.state);  // the base, not the change
    EXPECT_EQ(head()->local_revision_number, settings_.revision);
    EXPECT_EQ(intents().size(), 1u);
}

TEST_F(SettingsPass, AConflictMarkerOrAnotherServersCommitStopsTheSeedingQuietly) {
    commit_locally(renamed(settings_.state, "Mine"));
    ASSERT_TRUE(repo::update_intent(*repository(), intents()[0].intent_id, "acct-a", "failed", "conflict", true));
    ASSERT_TRUE(pass());
    EXPECT_TRUE(documents_->document(kProjectText, "project-settings", std::nullopt).is_null());
    EXPECT_FALSE(head());
}

TEST_F(SettingsPass, AnOfflineReadFailsThePassBeforeAnySeeding) {
    stand_in_.script("GET", "/v0/collab/projects/{}/documents/{}", {test::json_reply(429, {{"detail", "slow"}})});
    const auto replaced = pass();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().to_string(), TavikError::io("Project Sync is offline").to_string());
    EXPECT_TRUE(documents_->document(kProjectText, "project-settings", std::nullopt).is_null());
    stand_in_.script("GET", "/v0/collab/projects/{}/documents/{}", {test::json_reply(500, {{"detail", "boom"}})});
    const auto broken = pass();
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().to_string().find("Could not read synced Project settings: "), std::string::npos);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_settings_reconcile
