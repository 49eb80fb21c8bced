// The replica's own rows inside the adoption's transaction: synced state,
// seeded documents and their heads, or nothing at all.

#include "src/state/local_project_repository/project_sync_fixture.hpp"
#include "state/local_project_repository/personal_sync_replica.hpp"

namespace tavik::state::local_project_repository::test_sync {
namespace {

class PersonalSyncReplica : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        p_ = project(uuid_text('a'), CatalogProjectOwnership::personal());
    }
    PersonalSyncReplicaDocument replica(DocumentKind kind, const std::string& key, nlohmann::json state,
                                        std::uint64_t remote, std::optional<ProjectId> owner = std::nullopt) {
        const auto hash = state_content_hash(state).value();
        return {{hash, std::move(state), owner.value_or(p_), DocumentId::random(), 2, kind}, key,
                "srv-" + std::to_string(remote), RevisionNumber{remote}};
    }
    std::string seed_replica(const std::vector<PersonalSyncReplicaDocument>& documents) {
        return outcome(repo_->write([&](const sqlite::Connection& c) {
            return seed_personal_sync_replica_in_transaction(c, p_, "acct", "https://s", documents);
        }));
    }
    ProjectId p_;
};

TEST_F(PersonalSyncReplica, PreconditionsComeFirst) {
    const std::vector<PersonalSyncReplicaDocument> one{replica(DocumentKind::ProjectSettings, "", {{"n", 0}}, 3)};
    const std::string refused = "invalid document operation: a Personal replica needs account-bound documents";
    EXPECT_EQ(outcome(check_personal_sync_replica(CatalogProjectOwnership::personal(), "acct", "https://s", one)),
              "ok");
    EXPECT_EQ(outcome(check_personal_sync_replica(CatalogProjectOwnership::team("t"), "acct", "https://s", one)),
              refused);
    EXPECT_EQ(outcome(check_personal_sync_replica(CatalogProjectOwnership::unknown(), "acct", "https://s", one)),
              refused);
    EXPECT_EQ(outcome(check_personal_sync_replica(CatalogProjectOwnership::personal(), " ", "https://s", one)),
              refused);
    EXPECT_EQ(outcome(check_personal_sync_replica(CatalogProjectOwnership::personal(), "acct", "\t", one)), refused);
    EXPECT_EQ(outcome(check_personal_sync_replica(CatalogProjectOwnership::personal(), "acct", "https://s", {})),
              refused);
}

TEST_F(PersonalSyncReplica, SeedsEveryDocumentWithItsHead) {
    const auto other = project(uuid_text('b'), CatalogProjectOwnership::personal());
    const std::string wrong = "invalid document operation: replica document belongs to another Project or authority";
    const auto before = dump();
    const std::pair<std::string, std::string> refused[] = {
        {seed_replica({replica(DocumentKind::ProjectSettings, "", {{"n", 0}}, 3),
                       replica(DocumentKind::Timeline, "", {{"tracks", 0}}, 1)}),
         wrong},
        {seed_replica({replica(DocumentKind::Canvas, "", {{"n", 0}}, 1)}), wrong},
        {seed_replica({replica(DocumentKind::ProjectSettings, "", {{"n", 0}}, 3, other)}), wrong},
        {seed_replica({replica(DocumentKind::CanvasWorkspace, "ws", {{"workspaceId", "other"}}, 3)}),
         "invalid document operation: a Canvas Workspace snapshot must match its durable workspace id"},
    };
    for (const auto& [got, want] : refused) EXPECT_EQ(got, want);
    EXPECT_EQ(dump(), before);

    const auto settings = replica(DocumentKind::ProjectSettings, "", {{"n", 0}}, 3);
    const auto ws = replica(DocumentKind::CanvasWorkspace, "ws", {{"workspaceId", "ws"}}, 8);
    EXPECT_EQ(seed_replica({settings, ws}), "ok");
    EXPECT_EQ(sql("SELECT d.kind, d.logical_key, d.head_revision_number, h.remote_revision_number, "
                  "h.local_revision_number, h.content_hash, h.server_origin FROM documents d "
                  "JOIN project_sync_heads h ON h.document_id = d.id ORDER BY d.kind;"),
              "canvas-workspace|ws|0|8|0|srv-8|https://s\nproject-settings||0|3|0|srv-3|https://s\n");
    const auto state = sync_->project_sync_state(p_).value();
    EXPECT_EQ(state.mode, ProjectSyncMode::synced("acct"));
    EXPECT_EQ(state.server_origin, "https://s");
}

}  // namespace
}  // namespace tavik::state::local_project_repository::test_sync
