// Named snapshots (retries by request hash, listing order) and restoring an
// earlier revision as a new head.

#include "state/local_project_repository/document_snapshots.hpp"

#include <gtest/gtest.h>

#include "document_fixture.hpp"
#include "state/local_project_repository/history.hpp"

namespace tavik::state::local_project_repository::test_documents {
namespace {

class DocumentSnapshots : public DocumentFixture {
protected:
    using DocumentFixture::outcome;
    CreateSnapshotRequest request(const std::string& name, std::uint64_t revision,
                                  const char* id = "99999999-9999-4999-8999-000000000001") {
        return {name, "user-1", utils::Uuid::parse(id).value(), timeline_, RevisionNumber{revision}};
    }
    std::string outcome(const RepositoryResult<CreatedSnapshot>& r) {
        if (!r) return r.error().to_string();
        return std::string(r->created ? "created " : "replayed ") + r->snapshot.name + "@" +
               std::to_string(r->snapshot.revision_number.value);
    }
};

TEST_F(DocumentSnapshots, RetriesAndConflicts) {
    ASSERT_TRUE(commit_document(*repo_, commit(timeline_, 0, {{"n", 1}})));
    const auto first = create_document_snapshot(*repo_, request("Cut 1", 1));
    EXPECT_EQ(outcome(first), "created Cut 1@1");
    const auto again = create_document_snapshot(*repo_, request("Cut 1", 1));
    EXPECT_EQ(outcome(again), "replayed Cut 1@1");
    EXPECT_EQ(again->snapshot.created_at, first->snapshot.created_at);

    const std::string conflict = "snapshot 99999999-9999-4999-8999-000000000001 was retried with different content";
    EXPECT_EQ(outcome(create_document_snapshot(*repo_, request(" Cut 1", 1))), conflict);
    EXPECT_EQ(outcome(create_document_snapshot(*repo_, request("Cut 1", 0))), conflict);
    EXPECT_EQ(outcome(create_document_snapshot(*repo_, request(" \t", 0, "99999999-9999-4999-8999-000000000002"))),
              "invalid document operation: snapshot name and creator must be non-blank");
    EXPECT_EQ(outcome(create_document_snapshot(*repo_, request("Later", 7, "99999999-9999-4999-8999-000000000002"))),
              "document " + timeline_.to_string() + " has no revision RevisionNumber(7)");
    EXPECT_EQ(outcome(create_document_snapshot(*repo_, request("Seed", 0, "99999999-9999-4999-8999-000000000003"))),
              "created Seed@0");

    // The stored hash is the digest of the sorted compact request.
    EXPECT_EQ(sql("SELECT request_hash FROM document_snapshots WHERE name = 'Cut 1';"),
              *tavik::test::shell_output("printf '%s' '{\"created_by_user_id\":\"user-1\",\"document_id\":\"" +
                                         timeline_.to_string() +
                                         "\",\"name\":\"Cut 1\",\"revision\":1,\"snapshot_id\":"
                                         "\"99999999-9999-4999-8999-000000000001\"}' | b3sum --no-names"));

    // Same instant: by descending id.
    run("INSERT INTO document_snapshots(snapshot_id, document_id, revision_number, name, created_by_user_id, "
        "created_at, request_hash) VALUES ('99999999-9999-4999-8999-00000000000a', ?1, 0, 'A', 'u', "
        "'2030-01-01T00:00:00+00:00', 'h'), ('99999999-9999-4999-8999-00000000000b', ?1, 0, 'B', 'u', "
        "'2030-01-01T00:00:00+00:00', 'h')",
        timeline_.to_string());
    auto list = list_document_snapshots(*repo_, timeline_).value();
    std::string names;
    for (const auto& s : list) names += s.name + ";";
    EXPECT_EQ(names, "B;A;Seed;Cut 1;");
    EXPECT_NE(sql("DELETE FROM document_snapshots;").find("document snapshots cannot be deleted directly"),
              std::string::npos);
}

TEST_F(DocumentSnapshots, RestoreCommitsTheOldStateAtTheHead) {
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(commit_document(*repo_, commit(timeline_, n - 1, {{"n", n}})));
    RestoreRevisionRequest restore{{"user-2", types::project_model::ActorKind::User, "d"},
                                   RevisionId::random(),
                                   utils::Uuid::v4(),
                                   timeline_,
                                   RevisionNumber{1},
                                   RevisionNumber{3},
                                   json::UtcDateTime(std::chrono::seconds(5))};
    EXPECT_EQ(outcome(restore_document_revision(*repo_, restore)), "created 4");
    EXPECT_EQ(outcome(restore_document_revision(*repo_, restore)), "replayed 4");
    auto head = load_document(*repo_, timeline_).value();
    EXPECT_EQ(head->state, (nlohmann::json{{"n", 1}}));
    EXPECT_EQ(head->content_hash, state_content_hash({{"n", 1}}).value());
    auto latest = list_document_revisions(*repo_, timeline_, std::nullopt, 1).value();
    EXPECT_EQ(latest.at(0).payload, (nlohmann::json{{"kind", "history.restore"}, {"source_revision", 1}}));

    auto stale = restore;
    stale.commit_id = RevisionId::random();
    stale.operation_id = utils::Uuid::v4();
    EXPECT_EQ(outcome(restore_document_revision(*repo_, stale)),
              "document revision conflict: expected RevisionNumber(3), actual RevisionNumber(4)");
    stale.revision = RevisionNumber{9};
    EXPECT_EQ(outcome(restore_document_revision(*repo_, stale)),
              "document " + timeline_.to_string() + " has no revision RevisionNumber(9)");
}

}  // namespace
}  // namespace tavik::state::local_project_repository::test_documents
