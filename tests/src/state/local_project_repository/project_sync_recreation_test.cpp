// Workspaces deleted under Project Sync: the tombstone is written in the
// same transaction as the deletion, and a refused deletion changes nothing.

#include "src/state/local_project_repository/project_sync_fixture.hpp"
#include "state/local_project_repository/document_snapshots.hpp"
#include "state/local_project_repository/history.hpp"

namespace tavik::state::local_project_repository::test_sync {
namespace {

class ProjectSyncTombstones : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        p_ = project(uuid_text('a'), CatalogProjectOwnership::personal());
    }
    utils::Uuid id(char c) { return utils::Uuid::parse(uuid_text(c)).value(); }
    std::string remove(const std::string& key, std::uint64_t head, char deletion, bool detached = false,
                       DocumentKind kind = DocumentKind::CanvasWorkspace) {
        return detached ? outcome(sync_->delete_keyed_document_with_detached_sync_deletion(
                              p_, kind, key, RevisionNumber{head}, id(deletion)))
                        : outcome(sync_->delete_keyed_document_with_sync_deletion(p_, kind, key,
                                                                                  RevisionNumber{head}, id(deletion)));
    }
    std::string tombstones() {
        return sql("SELECT deletion_id, document_id, logical_key, expected_remote_revision, account_id, server_origin, "
                   "status, attempt_count, quote(last_error), created_at = updated_at FROM project_sync_deletions "
                   "ORDER BY logical_key;");
    }
    std::string rows_of(const DocumentId& doc) {
        const auto d = "'" + doc.to_string() + "'";
        return sql("SELECT (SELECT COUNT(*) FROM documents WHERE id = " + d +
                   "), (SELECT COUNT(*) FROM revisions WHERE document_id = " + d +
                   "), (SELECT COUNT(*) FROM project_sync_heads WHERE document_id = " + d +
                   "), (SELECT COUNT(*) FROM project_sync_outbox WHERE document_id = " + d + ");");
    }
    ProjectId p_;
};

TEST_F(ProjectSyncTombstones, AttachedDeletion) {
    synced(p_, "acct", "https://s");
    const auto fresh = document(p_, DocumentKind::CanvasWorkspace, "fresh", 0);
    const auto pushed = document(p_, DocumentKind::CanvasWorkspace, "pushed", 2);
    head(p_, pushed, 7, 2);
    intent({.intent_id = uuid_text('9'), .project = p_, .document = pushed, .local_revision = 2});

    // Never pushed: the tombstone expects remote revision 0.
    EXPECT_EQ(remove("fresh", 0, '1'), "ok");
    EXPECT_EQ(rows_of(fresh), "0|0|0|0\n");
    EXPECT_EQ(remove("pushed", 2, '2'), "ok");
    EXPECT_EQ(rows_of(pushed), "0|0|0|0\n");
    EXPECT_EQ(tombstones(), uuid_text('1') + "|" + fresh.to_string() + "|fresh|0|acct|https://s|pending|0|NULL|1\n" +
                                uuid_text('2') + "|" + pushed.to_string() + "|pushed|7|acct|https://s|pending|0|NULL|1\n");
    EXPECT_EQ(sync_->list_project_sync_deletions(p_, 10).value().size(), 2u);
    // Once gone, a second deletion finds no workspace rather than a conflict.
    EXPECT_EQ(remove("fresh", 0, '3'), "invalid document operation: canvas-workspace document fresh is not in this project");
}

TEST_F(ProjectSyncTombstones, RetriesAndConflicts) {
    synced(p_, "acct", "https://s");
    const auto doc = document(p_, DocumentKind::CanvasWorkspace, "ws", 1);
    const auto other = document(p_, DocumentKind::CanvasWorkspace, "other", 0);
    head(p_, doc, 3, 1);
    // The tombstone of an earlier call whose deletion did not stick.
    exec("INSERT INTO project_sync_deletions(deletion_id, project_id, document_id, document_kind, logical_key, "
         "expected_remote_revision, account_id, server_origin, status, created_at, updated_at) "
         "VALUES (?1, ?2, ?3, 'canvas-workspace', 'ws', 3, 'acct', 'https://s', 'pending', 't', 't')",
         uuid_text('1'), p_.to_string(), doc.to_string());
    // An earlier document under the key "other".
    deletion({.deletion_id = uuid_text('5'), .project = p_, .key = "other", .account = "acct", .origin = "https://s"});
    const auto before = dump();
    const std::pair<std::string, std::string> refused[] = {
        {remove("other", 0, '6'), "sync intent " + uuid_text('6') + " was retried with different content"},
        {remove("other", 0, '1'), "sync intent " + uuid_text('1') + " was retried with different content"},
        {remove("ws", 0, '1'), "document revision conflict: expected RevisionNumber(0), actual RevisionNumber(1)"},
        {remove("ws", 1, '1', false, DocumentKind::Timeline),
         "invalid document operation: Project Sync deletions require a keyed AI Studio Workspace"},
        {remove(" \t", 1, '1'), "invalid document operation: Project Sync deletions require a keyed AI Studio Workspace"},
        {remove("", 1, '1', true),
         "invalid document operation: Detached Project Sync deletions require a keyed AI Studio Workspace"},
        {remove("absent", 0, '7'), "invalid document operation: canvas-workspace document absent is not in this project"},
    };
    for (const auto& [got, expected] : refused) EXPECT_EQ(got, expected);
    EXPECT_EQ(dump(), before);
    // The same tombstone again, by its id or by its key: the workspace
    // goes, no second row.
    EXPECT_EQ(remove("ws", 1, '2'), "ok");
    EXPECT_EQ(rows_of(doc), "0|0|0|0\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM project_sync_deletions;"), "2\n");
    EXPECT_EQ(rows_of(other), "1|1|0|0\n");

    // A local-only project queues nothing and keeps its workspace.
    exec("DELETE FROM project_sync_state");
    const auto local = dump();
    EXPECT_EQ(remove("other", 0, '8'), "project is local only and cannot enqueue sync work");
    EXPECT_EQ(dump(), local);
}

TEST_F(ProjectSyncTombstones, DetachedDeletionAndRebinding) {
    const auto never = document(p_, DocumentKind::CanvasWorkspace, "never", 0);
    const auto once = document(p_, DocumentKind::CanvasWorkspace, "once", 3);
    head(p_, once, 4, 3, "https://s");
    EXPECT_EQ(remove("never", 0, '1', true), "ok");
    EXPECT_EQ(rows_of(never), "0|0|0|0\n");
    EXPECT_EQ(tombstones(), "");
    EXPECT_EQ(remove("once", 2, '2', true),
              "document revision conflict: expected RevisionNumber(2), actual RevisionNumber(3)");
    EXPECT_EQ(remove("once", 3, '2', true), "ok");
    EXPECT_EQ(tombstones(), uuid_text('2') + "|" + once.to_string() + "|once|4||https://s|detached|0|NULL|1\n");
    // Synced again: the tombstone becomes sendable and is acknowledged.
    // Detached tombstones count as waiting work, even while local only.
    EXPECT_EQ(sync_->project_sync_state(p_).value().pending_count, 1u);
    EXPECT_EQ(sync_->bind_detached_sync_deletions(p_, "acct", "https://s").value(), 1u);
    ASSERT_TRUE(sync_->acknowledge_sync_deletion(id('2'), "acct"));
    EXPECT_EQ(tombstones(), "");
}

// The server recreated a workspace under its own id: the local document
// takes that id, its head state becomes the new seed, its history goes.
TEST_F(ProjectSyncTombstones, IdentityReplacement) {
    synced(p_, "acct", "https://s");
    const nlohmann::json kept = {{"workspaceId", "ws"}, {"n", 2}};
    const auto old_id = seed(p_, DocumentKind::CanvasWorkspace, "ws", {{"workspaceId", "ws"}, {"n", 0}});
    ASSERT_EQ(outcome(commit_document(*repo_, commit(old_id, 0, {{"workspaceId", "ws"}, {"n", 1}}))), "created 1");
    ASSERT_EQ(outcome(commit_document(*repo_, commit(old_id, 1, kept))), "created 2");
    ASSERT_TRUE(create_document_snapshot(*repo_, {"before", "user-1", id('5'), old_id, RevisionNumber{1}}));
    head(p_, old_id, 6, 1, "https://s");
    exec("INSERT INTO project_sync_outbox(intent_id, project_id, document_id, commit_id, local_revision_number, "
         "account_id, server_origin, payload_json, status, created_at, updated_at) "
         "SELECT ?1, project_id, id, head_revision_id, 2, ?2, ?3, '{\"expected_revision\":6}', 'pending', 't', 't' "
         "FROM documents WHERE id = ?4",
         uuid_text('9'), std::string("acct"), std::string("https://t"), old_id.to_string());
    const auto server_id = DocumentId::parse(uuid_text('e')).value();
    auto replace = [&](KeyedIdentityReplacement r) { return outcome(sync_->replace_keyed_document_identity(r)); };
    const KeyedIdentityReplacement wanted{DocumentKind::CanvasWorkspace, "ws", p_, RevisionNumber{2}, server_id,
                                          RevisionNumber{14}, "srv", "https://s", "acct"};

    auto with = [&](auto change) {
        auto r = wanted;
        change(r);
        return replace(r);
    };
    const auto before = dump();
    const std::pair<std::string, std::string> refused[] = {
        {with([](auto& r) { r.kind = DocumentKind::Timeline; }),
         "invalid document operation: Project Sync identity replacement requires a keyed AI Studio Workspace"},
        {with([](auto& r) { r.logical_key = " "; }),
         "invalid document operation: Project Sync identity replacement requires a keyed AI Studio Workspace"},
        {with([](auto& r) { r.server_origin = "\t"; }),
         "invalid document operation: Project Sync head requires a server origin"},
        {with([](auto& r) { r.account_id = " "; }), "Project Sync requires a non-empty account id"},
        {with([](auto& r) { r.logical_key = "absent"; }),
         "invalid document operation: canvas-workspace document absent is not in this project"},
        {with([&](auto& r) { r.document_id = old_id; }),
         "invalid document operation: Project Sync recreation requires a new document identity"},
        {with([](auto& r) { r.expected_revision = RevisionNumber{1}; }),
         "document revision conflict: expected RevisionNumber(1), actual RevisionNumber(2)"},
        // The intent queued under another server blocks the account's replacement.
        {replace(wanted),
         "invalid document operation: AI Studio Workspace has pending changes under another account or server"},
    };
    for (const auto& [got, want] : refused) EXPECT_EQ(got, want);
    EXPECT_EQ(dump(), before);

    exec("UPDATE project_sync_outbox SET server_origin = 'https://s'");
    auto made = sync_->replace_keyed_document_identity(wanted);
    ASSERT_TRUE(made) << made.error().to_string();
    const auto hash = state_content_hash(kept).value();
    EXPECT_EQ(*made, (types::project_model::DocumentSnapshot{server_id, RevisionNumber{0}, 1, kept, hash}));
    EXPECT_EQ(rows_of(old_id), "0|0|0|0\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM document_snapshots;"), "0\n");
    EXPECT_EQ(sql("SELECT revision_number, snapshot_kind, snapshot_json, request_hash = 'initial:' || content_hash "
                  "FROM revisions WHERE document_id = '" + server_id.to_string() + "';"),
              R"(0|full|{"n":2,"workspaceId":"ws"}|1)" "\n");
    EXPECT_EQ(sql("SELECT document_id, remote_revision_number, local_revision_number, content_hash, server_origin "
                  "FROM project_sync_heads;"),
              server_id.to_string() + "|14|0|srv|https://s\n");
    const auto history = list_document_revisions(*repo_, server_id, std::nullopt, 10).value();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_FALSE(history[0].actor);
    // Without an account nothing guards the queue: it goes with the old id.
    EXPECT_EQ(replace({DocumentKind::CanvasWorkspace, "ws", p_, RevisionNumber{0}, DocumentId::random(),
                       RevisionNumber{15}, "srv2", "https://s", std::nullopt}),
              "ok");
}

}  // namespace
}  // namespace tavik::state::local_project_repository::test_sync
