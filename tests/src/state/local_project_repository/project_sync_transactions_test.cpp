// The outbox of sync intents and the tombstones through their life: listed,
// reported failed, acknowledged, discarded, bound to an account.

#include <limits>
#include <stdexcept>

#include "src/state/local_project_repository/project_sync_fixture.hpp"

namespace tavik::state::local_project_repository::test_sync {
namespace {

class ProjectSyncIntents : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        p_ = project(uuid_text('a'), CatalogProjectOwnership::personal());
        synced(p_);
        doc_ = document(p_, DocumentKind::CanvasWorkspace, "ws1", 6);
    }
    std::vector<std::string> listed_ids(std::uint32_t limit = 100) {
        std::vector<std::string> out;
        const auto listed = sync_->list_project_sync_intents(p_, limit);
        for (const auto& i : listed.value()) out.push_back(i.intent_id.to_string());
        return out;
    }
    utils::Uuid id(char c) { return utils::Uuid::parse(uuid_text(c)).value(); }

    ProjectId p_;
    DocumentId doc_;
};

TEST_F(ProjectSyncIntents, ListedInReplayOrder) {
    intent({.intent_id = uuid_text('1'), .project = p_, .document = doc_, .local_revision = 5});
    intent({.intent_id = uuid_text('2'), .project = p_, .document = doc_, .local_revision = 3,
            .created_at = "2024-01-02T00:00:00+00:00"});
    intent({.intent_id = uuid_text('3'), .project = p_, .document = doc_, .local_revision = 3, .commit_revision = 1,
            .created_at = "2024-01-01T00:00:00+00:00", .attempts = 2});
    intent({.intent_id = uuid_text('0'), .project = p_, .document = doc_, .local_revision = 2,
            .status = "failed", .last_error = "boom"});
    intent({.intent_id = uuid_text('4'), .project = p_, .document = doc_, .local_revision = 2, .commit_revision = 0});
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{uuid_text('0'), uuid_text('4'), uuid_text('3'),
                                                      uuid_text('2'), uuid_text('1')}));
    EXPECT_EQ(listed_ids(2), (std::vector<std::string>{uuid_text('0'), uuid_text('4')}));

    const auto all = sync_->list_project_sync_intents(p_, std::numeric_limits<std::uint32_t>::max()).value();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], (PendingSyncIntent{id('0'), p_, doc_, RevisionId::parse(revision(doc_, 2)).value(),
                                         RevisionNumber{2}, "acct", "https://sync.example",
                                         nlohmann::json{{"content_hash", "h1"}, {"expected_revision", 0}}, 0,
                                         "boom", DocumentKind::CanvasWorkspace, "ws1"}));
    EXPECT_EQ(all[2].attempt_count, 2u);

    // One row that does not convert fails the whole listing.
    const auto broken = [&](const std::string& statement) {
        ASSERT_EQ(sql("PRAGMA ignore_check_constraints = 1; PRAGMA foreign_keys = 0; " + statement), "");
    };
    broken("DROP TRIGGER documents_logical_key_invariant_update; UPDATE documents SET kind = 'storyboard' WHERE id = '" + doc_.to_string() + "';");
    EXPECT_EQ(outcome(sync_->list_project_sync_intents(p_, 100)),
              "SQLite project repository failed: Conversion error from type Text at index: 10, "
              "unknown document kind in Project Sync outbox: storyboard");
    broken("UPDATE documents SET kind = 'canvas-workspace'; UPDATE project_sync_outbox SET payload_json = '{' "
           "WHERE intent_id = '" + uuid_text('3') + "';");
    EXPECT_TRUE(outcome(sync_->list_project_sync_intents(p_, 100))
                    .starts_with("SQLite project repository failed: Conversion error from type Text at index: 7, "))
        << outcome(sync_->list_project_sync_intents(p_, 100));
    broken("UPDATE project_sync_outbox SET payload_json = '{}', attempt_count = -1;");
    EXPECT_TRUE(outcome(sync_->list_project_sync_intents(p_, 100)).find("index: 8") != std::string::npos);
    broken("UPDATE project_sync_outbox SET attempt_count = 0; UPDATE project_sync_outbox SET commit_id = 'nope' "
           "WHERE intent_id = '" + uuid_text('1') + "';");
    EXPECT_TRUE(outcome(sync_->list_project_sync_intents(p_, 100)).find("index: 3") != std::string::npos);

    // A limit of 0 asks nothing of the repository, even a poisoned one.
    EXPECT_THROW((void)repo_->with_connection([](const sqlite::Connection&) -> sqlite::Result<> {
        throw std::runtime_error("poison");
    }),
                 std::runtime_error);
    EXPECT_EQ(outcome(sync_->list_project_sync_intents(p_, 0)), "ok");
    EXPECT_EQ(outcome(sync_->list_project_sync_intents(p_, 1)), "project repository lock was poisoned");
}

TEST_F(ProjectSyncIntents, LifeOfAnIntent) {
    intent({.intent_id = uuid_text('1'), .project = p_, .document = doc_, .local_revision = 4,
            .payload = R"({"content_hash":"h4","expected_revision":7})"});
    // The engine reports attempts; another account's report is ignored.
    ASSERT_TRUE(update_intent(*repo_, id('1'), "acct", "failed", "HTTP 503", true));
    ASSERT_TRUE(update_intent(*repo_, id('1'), "acct", "failed", "HTTP 502", true));
    ASSERT_TRUE(update_intent(*repo_, id('1'), "other", "pending", std::nullopt, true));
    EXPECT_EQ(sql("SELECT status, last_error, attempt_count FROM project_sync_outbox;"), "failed|HTTP 502|2\n");
    ASSERT_TRUE(update_intent(*repo_, id('1'), "acct", "pending", std::nullopt, false));
    EXPECT_EQ(sql("SELECT status, quote(last_error), attempt_count FROM project_sync_outbox;"), "pending|NULL|2\n");
    EXPECT_TRUE(outcome(update_intent(*repo_, id('1'), "acct", "detached", std::nullopt, false))
                    .starts_with("SQLite project repository failed: CHECK constraint failed"));
    EXPECT_EQ(sync_->project_sync_state(p_).value().pending_count, 1u + 1u);  // the intent, no settings document

    // Acknowledged under another account: nothing happens.
    ASSERT_TRUE(sync_->acknowledge_sync_intent(id('1'), "other", RevisionNumber{8}));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM project_sync_outbox; SELECT COUNT(*) FROM project_sync_heads;"), "1\n0\n");
    // Accepted as server revision 8: the head moves, the intent leaves.
    ASSERT_TRUE(sync_->acknowledge_sync_intent(id('1'), "acct", RevisionNumber{8}));
    EXPECT_EQ(sync_->project_sync_head(p_, doc_).value(),
              (ProjectSyncHead{RevisionNumber{8}, RevisionNumber{4}, "h4", "https://sync.example"}));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM project_sync_outbox;"), "0\n");
    // Twice: nothing more.
    const auto after = dump();
    ASSERT_TRUE(sync_->acknowledge_sync_intent(id('1'), "acct", RevisionNumber{9}));
    EXPECT_EQ(dump(), after);

    // Discarding an intent that is not there is fine; one that is goes.
    ASSERT_TRUE(sync_->discard_sync_intent(id('9'), "acct"));
    intent({.intent_id = uuid_text('2'), .project = p_, .document = doc_, .local_revision = 5});
    ASSERT_TRUE(sync_->discard_sync_intent(id('2'), "other"));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM project_sync_outbox;"), "1\n");
    ASSERT_TRUE(sync_->discard_sync_intent(id('2'), "acct"));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM project_sync_outbox;"), "0\n");
}

TEST_F(ProjectSyncIntents, AcknowledgementsThatFailKeepTheIntent) {
    head(p_, doc_, 8, 4);
    intent({.intent_id = uuid_text('1'), .project = p_, .document = doc_, .local_revision = 5});
    intent({.intent_id = uuid_text('2'), .project = p_, .document = doc_, .local_revision = 3});
    intent({.intent_id = uuid_text('3'), .project = p_, .document = doc_, .local_revision = 6,
            .payload = R"({"content_hash":7})"});
    intent({.intent_id = uuid_text('4'), .project = p_, .document = doc_, .local_revision = 1, .payload = "[1,"});
    const auto before = dump();
    const std::pair<char, std::uint64_t> backward[] = {{'1', 7}, {'2', 9}};  // remote lower; local lower
    for (const auto& [intent_id, remote] : backward) {
        EXPECT_EQ(outcome(sync_->acknowledge_sync_intent(id(intent_id), "acct", RevisionNumber{remote})),
                  "invalid document operation: Project Sync acknowledgement would move the head backward");
    }
    EXPECT_EQ(outcome(sync_->acknowledge_sync_intent(id('3'), "acct", RevisionNumber{9})),
              "project repository integrity check failed: Project Sync acknowledgement payload has no content hash");
    EXPECT_TRUE(outcome(sync_->acknowledge_sync_intent(id('4'), "acct", RevisionNumber{9}))
                    .starts_with("invalid document operation: [json.exception.parse_error"));
    EXPECT_EQ(dump(), before);
}

TEST_F(ProjectSyncIntents, Tombstones) {
    deletion({.deletion_id = uuid_text('1'), .project = p_, .key = "a", .created_at = "2024-01-03T00:00:00+00:00"});
    deletion({.deletion_id = uuid_text('2'), .project = p_, .key = "b", .expected_remote = -3, .account = "",
              .origin = "https://sync.example", .status = "detached"});
    deletion({.deletion_id = uuid_text('3'), .project = p_, .key = "c", .account = "", .origin = "https://sync.example",
              .status = "detached"});
    auto listed = sync_->list_project_sync_deletions(p_, 100).value();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].deletion_id, id('2'));
    EXPECT_EQ(listed[0].expected_remote_revision, RevisionNumber{0});
    EXPECT_EQ(listed[0].account_id, "");
    EXPECT_EQ(listed[2].logical_key, "a");
    EXPECT_EQ(sync_->list_project_sync_deletions(p_, 0).value().size(), 0u);

    // Only the account that holds a tombstone can report on it.
    const auto before = dump();
    EXPECT_EQ(outcome(update_deletion(*repo_, id('1'), "other", "failed", "x", true)),
              "invalid document operation: Project Sync deletion " + uuid_text('1') +
                  " does not belong to account other");
    EXPECT_EQ(outcome(sync_->acknowledge_sync_deletion(id('1'), "other")),
              "invalid document operation: Project Sync deletion " + uuid_text('1') +
                  " does not belong to account other");
    EXPECT_EQ(outcome(sync_->acknowledge_sync_deletion(id('2'), "acct")),
              "invalid document operation: Project Sync deletion " + uuid_text('2') +
                  " does not belong to account acct");
    // Binding: blank inputs, and tombstones of another server, bind nothing.
    EXPECT_EQ(outcome(sync_->bind_detached_sync_deletions(p_, " ", "https://sync.example")),
              "Project Sync requires a non-empty account id");
    EXPECT_EQ(outcome(sync_->bind_detached_sync_deletions(p_, "acct", "")),
              "invalid document operation: Project Sync requires a server origin");
    EXPECT_EQ(outcome(sync_->bind_detached_sync_deletions(p_, "acct", "https://elsewhere")),
              "invalid document operation: Detached AI Studio deletion belongs to another server: https://sync.example");
    EXPECT_EQ(dump(), before);

    ASSERT_TRUE(update_deletion(*repo_, id('1'), "acct", "failed", "HTTP 500", true));
    EXPECT_EQ(sql("SELECT status, last_error, attempt_count FROM project_sync_deletions WHERE logical_key = 'a';"),
              "failed|HTTP 500|1\n");
    EXPECT_EQ(sync_->bind_detached_sync_deletions(p_, " acct2 ", " https://sync.example ").value(), 2u);
    EXPECT_EQ(sql("SELECT account_id, server_origin, status FROM project_sync_deletions ORDER BY logical_key;"),
              "acct|https://sync.example|failed\nacct2|https://sync.example|pending\n"
              "acct2|https://sync.example|pending\n");
    EXPECT_EQ(sync_->bind_detached_sync_deletions(p_, "acct2", "https://sync.example").value(), 0u);
    ASSERT_TRUE(sync_->acknowledge_sync_deletion(id('2'), "acct2"));
    ASSERT_TRUE(sync_->acknowledge_sync_deletion(id('1'), "acct"));
    EXPECT_EQ(sql("SELECT deletion_id FROM project_sync_deletions;"), uuid_text('3') + "\n");

    ASSERT_EQ(sql("PRAGMA ignore_check_constraints = 1; UPDATE project_sync_deletions SET document_kind = 'canvas';"),
              "");
    EXPECT_EQ(outcome(sync_->list_project_sync_deletions(p_, 100)),
              "SQLite project repository failed: Conversion error from type Text at index: 3, "
              "unknown Project Sync deletion kind: canvas");
}

TEST(ProjectSyncTeamIntent, RecognisesTheKindPrefix) {
    const auto operations = [](nlohmann::json first) {
        return nlohmann::json{{"operations", nlohmann::json::array({std::move(first)})}};
    };
    const auto with_kind = [&](nlohmann::json kind) {
        return operations(nlohmann::json{{"payload", nlohmann::json{{"kind", std::move(kind)}}}});
    };
    const std::pair<nlohmann::json, bool> cases[] = {
        {with_kind("team-project-settings."), true},
        {with_kind("team-project-settings.rename"), true},
        {with_kind("team-project-settings"), false},
        {with_kind("Team-project-settings.rename"), false},
        {with_kind(7), false},
        {nlohmann::json{{"operations", nlohmann::json::array()}}, false},
        {operations(nlohmann::json{{"payload", "team-project-settings.x"}}), false},
        {operations(1), false},
        {nlohmann::json{{"conflict_marker", true}}, false},
        {nlohmann::json::array(), false},
    };
    for (const auto& [payload, expected] : cases) EXPECT_EQ(is_team_settings_intent(payload), expected) << payload;
}

}  // namespace
}  // namespace tavik::state::local_project_repository::test_sync
