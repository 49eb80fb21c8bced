// Commits of synced documents: the intent is queued in the commit's own
// transaction with the base revision it expects, a server state moves the
// head (never backward), and every refusal leaves the tables as they were.

#include <limits>

#include "src/state/local_project_repository/project_sync_fixture.hpp"

namespace tavik::state::local_project_repository::test_sync {
namespace {

using nlohmann::json;

class ProjectSyncCommits : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        p_ = project(uuid_text('a'), CatalogProjectOwnership::personal());
        settings_ = seed(p_, DocumentKind::ProjectSettings, "", {{"n", 0}});
    }
    static SyncIntentRequest intent(char id, json payload, std::string account = "acct") {
        return {utils::Uuid::parse(uuid_text(id)).value(), std::move(account), std::move(payload)};
    }
    static json edits() {
        return {{"operations", json::array({json{{"kind", "a"}}, json{{"base_revision", 99}, {"kind", "b"}}})}};
    }
    std::string queue(const CommitDocumentRequest& request, SyncIntentRequest i,
                      std::optional<std::uint64_t> base = std::nullopt) {
        std::optional<RevisionNumber> remote;
        if (base) remote = RevisionNumber{*base};
        return outcome(sync_->commit_document_with_sync_intent(request, std::move(i), remote));
    }
    std::string outbox() {
        return sql("SELECT substr(intent_id, 1, 1), local_revision_number, status, attempt_count, quote(last_error), "
                   "account_id, server_origin, payload_json, commit_id = (SELECT id FROM revisions r "
                   "WHERE r.document_id = o.document_id AND r.revision_number = o.local_revision_number) "
                   "FROM project_sync_outbox o ORDER BY local_revision_number;");
    }
    std::string heads() {
        return sql("SELECT remote_revision_number, local_revision_number, content_hash, server_origin "
                   "FROM project_sync_heads;");
    }
    std::string revisions(const DocumentId& doc) {
        return sql("SELECT COUNT(*) FROM revisions WHERE document_id = '" + doc.to_string() + "';");
    }
    // An intent row of the document's head revision, written straight in.
    void stored_intent(const DocumentId& doc, char id, const std::string& payload, const std::string& status) {
        exec("INSERT INTO project_sync_outbox(intent_id, project_id, document_id, commit_id, local_revision_number, "
             "account_id, server_origin, payload_json, status, created_at, updated_at) "
             "SELECT ?1, project_id, id, head_revision_id, head_revision_number, 'acct', 'https://s', ?2, ?3, 't', 't' "
             "FROM documents WHERE id = ?4",
             uuid_text(id), payload, status, doc.to_string());
    }
    ProjectId p_;
    DocumentId settings_;
};

TEST_F(ProjectSyncCommits, IntentsChainAfterTheQueuedOnesUntilABaseIsGiven) {
    synced(p_, "acct", "https://s");
    head(p_, settings_, 7, 0, "https://s");
    EXPECT_EQ(queue(commit(settings_, 0, {{"n", 1}}), intent('1', edits())), "created 1");
    EXPECT_EQ(queue(commit(settings_, 1, {{"n", 2}}), intent('2', edits())), "created 2");
    // A payload without operations, such as a marker, gets only its base.
    EXPECT_EQ(queue(commit(settings_, 2, {{"n", 3}}), intent('3', {{"conflict_marker", true}})), "created 3");
    EXPECT_EQ(outbox(),
              "1|1|pending|0|NULL|acct|https://s|"
              R"({"expected_revision":7,"operations":[{"base_revision":7,"kind":"a"},{"base_revision":7,"kind":"b"}]})"
              "|1\n"
              "2|2|pending|0|NULL|acct|https://s|"
              R"({"expected_revision":8,"operations":[{"base_revision":8,"kind":"a"},{"base_revision":8,"kind":"b"}]})"
              "|1\n"
              R"(3|3|pending|0|NULL|acct|https://s|{"conflict_marker":true,"expected_revision":9}|1)"
              "\n");
    EXPECT_EQ(sync_->list_project_sync_intents(p_, 10).value().size(), 3u);

    // A change based on server revision 12 replaces the chain.
    EXPECT_EQ(queue(commit(settings_, 3, {{"n", 4}}), intent('4', edits()), 12), "created 4");
    EXPECT_EQ(sql("SELECT substr(intent_id, 1, 1), json_extract(payload_json, '$.expected_revision') "
                  "FROM project_sync_outbox;"),
              "4|12\n");
    EXPECT_EQ(revisions(settings_), "5\n");
    EXPECT_EQ(heads(), "7|0|h0|https://s\n");
}

TEST_F(ProjectSyncCommits, StoredPayloadsDecideTheBase) {
    synced(p_, "acct", "https://s");
    ASSERT_EQ(outcome(commit_document(*repo_, commit(settings_, 0, {{"n", 1}}))), "created 1");
    const std::pair<std::string, std::string> cases[] = {
        {"not json", "Project Sync outbox contains invalid payload JSON: "},
        {R"({"operations":[]})", "project repository integrity check failed: Project Sync outbox payload has no "
                                 "expected revision"},
        {R"({"expected_revision":-1})", "project repository integrity check failed: Project Sync outbox payload has "
                                        "no expected revision"},
    };
    for (const auto& [payload, message] : cases) {
        exec("DELETE FROM project_sync_outbox");
        stored_intent(settings_, '9', payload, "failed");
        const auto before = dump();
        EXPECT_NE(queue(commit(settings_, 1, {{"n", 2}}), intent('1', edits())).find(message), std::string::npos)
            << payload;
        EXPECT_EQ(dump(), before) << payload;
    }
    // The largest base stays the largest rather than wrapping to 0.
    exec("DELETE FROM project_sync_outbox");
    stored_intent(settings_, '9', R"({"expected_revision":18446744073709551615})", "pending");
    EXPECT_EQ(queue(commit(settings_, 1, {{"n", 2}}), intent('1', json::object())), "created 2");
    EXPECT_EQ(sql("SELECT payload_json FROM project_sync_outbox WHERE intent_id LIKE '1%';"),
              R"({"expected_revision":18446744073709551615})"
              "\n");
}

TEST_F(ProjectSyncCommits, RefusedCommitsLeaveNothing) {
    const auto team = project(uuid_text('b'), CatalogProjectOwnership::team("team-1"));
    const auto team_settings = seed(team, DocumentKind::ProjectSettings, "", {{"n", 0}});
    const auto team_canvas = seed(team, DocumentKind::CanvasWorkspace, "ws", {{"workspaceId", "ws"}});
    synced(team, "acct", "https://s");
    const json team_edit = {
        {"operations", json::array({json{{"payload", json{{"kind", "team-project-settings.rename"}}}}})}};
    const std::string team_only = "invalid document operation: Team Project documents other than a queued settings "
                                  "edit use server authority and cannot create a local sync intent";

    // Local only first, then synced for the remaining cases.
    auto before = dump();
    EXPECT_EQ(queue(commit(settings_, 0, {{"n", 1}}), intent('1', edits())),
              "project is local only and cannot enqueue sync work");
    EXPECT_EQ(dump(), before);
    synced(p_, "acct", "https://s");
    before = dump();
    const std::pair<std::string, std::string> refused[] = {
        {queue(commit(settings_, 0, {{"n", 1}}), intent('1', edits(), " \t")),
         "Project Sync requires a non-empty account id"},
        {queue(commit(DocumentId::random(), 0, {{"n", 1}}), intent('1', edits())),
         "SQLite project repository failed: Query returned no rows"},
        {queue(commit(settings_, 0, {{"n", 1}}), intent('1', json::array())),
         "invalid document operation: Project Sync payload must be an object"},
        {queue(commit(settings_, 0, {{"n", 1}}), intent('1', {{"operations", 1}})),
         "invalid document operation: Project Sync operations must be an array"},
        {queue(commit(settings_, 0, {{"n", 1}}), intent('1', {{"operations", json::array({1})}})),
         "invalid document operation: Project Sync operation must be an object"},
        {queue(commit(settings_, 4, {{"n", 1}}), intent('1', edits())),
         "document revision conflict: expected RevisionNumber(4), actual RevisionNumber(0)"},
        {queue(commit(team_canvas, 0, {{"workspaceId", "ws"}, {"n", 1}}), intent('2', team_edit)), team_only},
        {queue(commit(team_settings, 0, {{"n", 1}}), intent('2', edits())), team_only},
    };
    for (const auto& [got, want] : refused) EXPECT_EQ(got, want);
    EXPECT_EQ(dump(), before);
    // The settings edit of a team project is queued.
    EXPECT_EQ(queue(commit(team_settings, 0, {{"n", 1}}), intent('2', team_edit)), "created 1");
}

TEST_F(ProjectSyncCommits, RetriesRepeatTheirIntent) {
    synced(p_, "acct", "https://s");
    head(p_, settings_, 3, 0, "https://s");
    const auto request = commit(settings_, 0, {{"n", 1}});
    ASSERT_EQ(queue(request, intent('1', edits())), "created 1");
    const auto stored = outbox();

    // The stored base overwrites whatever base the retry carries.
    json rebased = edits();
    rebased["expected_revision"] = 55;
    rebased["operations"][0]["base_revision"] = 56;
    EXPECT_EQ(queue(request, intent('1', edits())), "replayed 1");
    EXPECT_EQ(queue(request, intent('1', rebased)), "replayed 1");
    EXPECT_EQ(queue(request, intent('1', edits()), 3), "replayed 1");
    const std::string conflict = "sync intent " + uuid_text('1') + " was retried with different content";
    json changed = edits();
    changed["operations"][1]["kind"] = "c";
    auto other_commit = request;
    other_commit.commit_id = RevisionId::random();
    EXPECT_EQ(queue(request, intent('1', changed)), conflict);
    EXPECT_EQ(queue(request, intent('1', edits()), 4), conflict);
    EXPECT_EQ(queue(request, intent('1', edits(), "other")), conflict);
    EXPECT_EQ(queue(other_commit, intent('1', edits())), conflict);
    EXPECT_EQ(outbox(), stored);
    EXPECT_EQ(revisions(settings_), "2\n");

    // Queued under another account than the project's: failed from the start.
    EXPECT_EQ(queue(commit(settings_, 1, {{"n", 2}}), intent('2', edits(), "other")), "created 2");
    EXPECT_EQ(sql("SELECT account_id, status, attempt_count, last_error FROM project_sync_outbox "
                  "WHERE local_revision_number = 2;"),
              "other|failed|0|account-mismatch\n");
}

TEST_F(ProjectSyncCommits, FastForwardMovesTheHeadOnlyForward) {
    synced(p_, "acct", "https://s");
    head(p_, settings_, 3, 0, "https://s");
    auto forward = [&](const CommitDocumentRequest& r, std::uint64_t remote, std::string account = "acct",
                       std::string origin = "https://s") {
        return outcome(sync_->fast_forward_remote_document(r, account, origin, "srv-" + std::to_string(remote),
                                                           RevisionNumber{remote}));
    };
    const auto first = commit(settings_, 0, {{"n", 1}});
    EXPECT_EQ(forward(first, 10), "created 1");
    EXPECT_EQ(heads(), "10|1|srv-10|https://s\n");
    // A repeated commit moves no head, even to a later server revision.
    EXPECT_EQ(forward(first, 11), "replayed 1");
    EXPECT_EQ(heads(), "10|1|srv-10|https://s\n");

    const auto before = dump();
    const std::pair<std::string, std::string> refused[] = {
        {forward(commit(settings_, 1, {{"n", 2}}), 9),
         "invalid document operation: Project Sync remote document cannot move the head backward"},
        {forward(commit(settings_, 1, {{"n", 2}}), 12, "other"),
         "invalid document operation: Project Sync account or server changed during remote fast-forward"},
        {forward(commit(settings_, 1, {{"n", 2}}), 12, "acct", "https://t"),
         "invalid document operation: Project Sync account or server changed during remote fast-forward"},
    };
    for (const auto& [got, want] : refused) EXPECT_EQ(got, want);
    EXPECT_EQ(dump(), before);

    // Anything queued, even a failed intent, keeps the local side.
    stored_intent(settings_, '9', R"({"expected_revision":10})", "failed");
    const auto queued = dump();
    EXPECT_EQ(forward(commit(settings_, 1, {{"n", 2}}), 12),
              "invalid document operation: Project Sync cannot fast-forward a document with queued local edits");
    EXPECT_EQ(dump(), queued);
}

TEST_F(ProjectSyncCommits, DiscardingCommitsDropTheQueue) {
    const auto ws = seed(p_, DocumentKind::CanvasWorkspace, "ws", {{"workspaceId", "ws"}});
    stored_intent(settings_, '1', R"({"expected_revision":0})", "pending");
    stored_intent(ws, '2', R"({"expected_revision":0})", "pending");
    auto discard = [&](const CommitDocumentRequest& r, std::uint64_t remote, std::string account = "acct") {
        return outcome(sync_->commit_document_discarding_sync_intents(r, account, " https://s ",
                                                                      RevisionNumber{remote}));
    };
    // A blank account refuses the whole call, intents included.
    auto before = dump();
    EXPECT_EQ(discard(commit(settings_, 0, {{"n", 1}}), 20, " "), "Project Sync requires a non-empty account id");
    EXPECT_EQ(dump(), before);

    // The project was local only: the remote state binds it.
    const auto request = commit(settings_, 0, {{"n", 1}});
    EXPECT_EQ(discard(request, 20), "created 1");
    EXPECT_EQ(sql("SELECT substr(intent_id, 1, 1) FROM project_sync_outbox;"), "2\n");
    EXPECT_EQ(heads(), "20|1|" + request.content_hash + "|https://s\n");
    EXPECT_EQ(sql("SELECT mode, account_id, server_origin FROM project_sync_state;"), "synced|acct|https://s\n");

    // A repeat still drops what was queued since, and moves nothing.
    stored_intent(settings_, '3', R"({"expected_revision":20})", "failed");
    EXPECT_EQ(discard(request, 30, "someone-else"), "replayed 1");
    EXPECT_EQ(sql("SELECT substr(intent_id, 1, 1) FROM project_sync_outbox;"), "2\n");
    EXPECT_EQ(heads(), "20|1|" + request.content_hash + "|https://s\n");
    EXPECT_EQ(sql("SELECT account_id FROM project_sync_state;"), "acct\n");
}

}  // namespace
}  // namespace tavik::state::local_project_repository::test_sync
