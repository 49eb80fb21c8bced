// A settings conflict leaves one failed marker intent, only while what the
// caller read is still what the repository holds.

#include "src/state/local_project_repository/project_sync_fixture.hpp"

namespace tavik::state::local_project_repository::test_sync {
namespace {

using types::project_model::DocumentSnapshot;

class ProjectSettingsConflicts : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        p_ = project(uuid_text('a'), CatalogProjectOwnership::personal());
        settings_ = seed(p_, DocumentKind::ProjectSettings, "", {{"n", 0}});
        ASSERT_EQ(outcome(commit_document(*repo_, commit(settings_, 0, {{"n", 1}}))), "created 1");
    }
    DocumentSnapshot read(const DocumentId& doc, std::uint64_t revision, nlohmann::json state) {
        return {doc, RevisionNumber{revision}, 1, state, state_content_hash(state).value()};
    }
    std::string record(const DocumentSnapshot& local, std::string account = "acct",
                       std::string origin = "https://s") {
        return outcome(sync_->record_project_settings_conflict(p_, local, account, origin, RevisionNumber{5}));
    }
    std::string markers() {
        return sql("SELECT local_revision_number, status, attempt_count, last_error, account_id, server_origin, "
                   "payload_json, created_at = updated_at, commit_id = (SELECT head_revision_id FROM documents "
                   "WHERE id = o.document_id) FROM project_sync_outbox o;");
    }
    ProjectId p_;
    DocumentId settings_;
};

TEST_F(ProjectSettingsConflicts, OneMarkerPerQueuedDocument) {
    synced(p_, "acct", "https://s");
    EXPECT_EQ(record(read(settings_, 1, {{"n", 1}})), "ok");
    const auto head = sql("SELECT head_revision_id FROM documents WHERE id = '" + settings_.to_string() + "';");
    EXPECT_EQ(markers(), "1|failed|0|conflict|acct|https://s|{\"commit_id\":\"" + head.substr(0, 36) +
                             "\",\"conflict_marker\":true,\"expected_revision\":5}|1|1\n");
    const auto once = dump();
    EXPECT_EQ(record(read(settings_, 1, {{"n", 1}})), "ok");
    EXPECT_EQ(dump(), once);
    EXPECT_EQ(sync_->list_project_sync_intents(p_, 10).value().at(0).last_error, "conflict");
}

TEST_F(ProjectSettingsConflicts, StaleReadsAreRefused) {
    const auto timeline = seed(p_, DocumentKind::Timeline, "", {{"tracks", 0}});
    const std::string account_changed =
        "invalid document operation: Project Sync account or server changed during conflict recording";
    // Local only first; the remaining cases against a synced project.
    auto before = dump();
    EXPECT_EQ(record(read(settings_, 1, {{"n", 1}})), account_changed);
    EXPECT_EQ(dump(), before);
    synced(p_, "acct", "https://s");
    before = dump();
    auto changed_hash = read(settings_, 1, {{"n", 1}});
    changed_hash.content_hash = "other";
    const std::pair<std::string, std::string> refused[] = {
        {record(read(settings_, 0, {{"n", 0}})),
         "document revision conflict: expected RevisionNumber(0), actual RevisionNumber(1)"},
        {record(read(settings_, 1, {{"n", 2}})),
         "invalid document operation: Project settings content changed while recording a sync conflict"},
        {record(changed_hash),
         "invalid document operation: Project settings content changed while recording a sync conflict"},
        {record(read(settings_, 1, {{"n", 1}}), "other"), account_changed},
        {record(read(settings_, 1, {{"n", 1}}), "acct", "https://t"), account_changed},
        {record(read(timeline, 0, {{"tracks", 0}})),
         "invalid document operation: Project Sync conflict marker requires Project settings"},
        {record(read(DocumentId::random(), 1, {{"n", 1}})),
         "invalid document operation: Project settings disappeared while recording a sync conflict"},
    };
    for (const auto& [got, want] : refused) EXPECT_EQ(got, want);
    EXPECT_EQ(dump(), before);
}

TEST_F(ProjectSettingsConflicts, HeadWithoutRowGetsAnAnchor) {
    synced(p_, "acct", "https://s");
    exec("UPDATE documents SET head_revision_id = NULL WHERE id = ?1", settings_.to_string());
    EXPECT_EQ(record(read(settings_, 1, {{"n", 1}})), "ok");
    EXPECT_EQ(sql("SELECT local_revision_number, json_extract(payload_json, '$.commit_id') = commit_id, "
                  "commit_id = (SELECT head_revision_id FROM documents) FROM project_sync_outbox;"),
              "2|1|1\n");
    EXPECT_EQ(sql("SELECT o.actor_id, o.actor_kind, o.device_id, o.payload_json, o.base_revision_number, "
                  "quote(o.group_id), quote(o.undo_of), r.revision_number, r.content_hash = '" +
                  state_content_hash(nlohmann::json{{"n", 1}}).value() +
                  "' FROM operations o JOIN revisions r ON r.id = o.revision_id WHERE r.revision_number = 2;"),
              "project-sync|system|local|{\"kind\":\"project-settings.conflict-anchor\"}|1|NULL|NULL|2|1\n");
}

}  // namespace
}  // namespace tavik::state::local_project_repository::test_sync
