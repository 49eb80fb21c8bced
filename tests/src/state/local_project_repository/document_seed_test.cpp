// Keyed documents: seeded with a full revision 0, refused when their key or
// state breaks the rules, and deleted with their whole history at a known
// head.

#include "state/local_project_repository/document_seed.hpp"

#include "state/local_project_repository/document_repository.hpp"

#include <gtest/gtest.h>

#include "document_fixture.hpp"
#include "state/local_project_repository/document_snapshots.hpp"
#include "state/local_project_repository/history.hpp"

namespace tavik::state::local_project_repository::test_documents {
namespace {

class KeyedDocuments : public DocumentFixture {
protected:
    std::string create(DocumentKind kind, const std::string& key, const nlohmann::json& state) {
        SqliteDocumentRepository documents(repo_);
        auto r = documents.create_keyed_document(project_a, DocumentId::random(), kind, key, 2, state, "h");
        return r ? "ok" : r.error().to_string();
    }
};

TEST_F(KeyedDocuments, SeedsAndRefusals) {
    const auto summary = list_document_revisions(*repo_, timeline_, std::nullopt, 10).value();
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_FALSE(summary[0].actor);
    EXPECT_FALSE(summary[0].payload);
    EXPECT_EQ(sql("SELECT r.snapshot_kind, r.request_hash = 'initial:' || r.content_hash, r.snapshot_json, "
                  "d.head_revision_id = r.id, s.revision_number FROM revisions r JOIN documents d ON d.id = "
                  "r.document_id JOIN document_current_states s ON s.document_id = d.id;"),
              "full|1|{\"tracks\":[]}|1|0\n");

    EXPECT_EQ(create(DocumentKind::CanvasWorkspace, "w1", {{"workspaceId", "w1"}}), "ok");
    EXPECT_EQ(create(DocumentKind::CanvasWorkspace, "w1", {{"workspaceId", "w1"}}),
              "SQLite project repository failed: UNIQUE constraint failed: documents.project_id, documents.kind, "
              "documents.logical_key");
    const std::string mismatch = "invalid document operation: a Canvas Workspace snapshot must match its durable "
                                 "workspace id";
    EXPECT_EQ(create(DocumentKind::CanvasWorkspace, "w2", {{"workspaceId", "w3"}}), mismatch);
    EXPECT_EQ(create(DocumentKind::CanvasWorkspace, "w2", {{"workspaceId", 2}}), mismatch);
    EXPECT_EQ(create(DocumentKind::CanvasWorkspace, "w2", nlohmann::json::array()), mismatch);
    EXPECT_EQ(create(DocumentKind::CanvasWorkspace, "   ", {{"workspaceId", "   "}}),
              "invalid document operation: a Canvas Workspace document requires a non-empty workspace id");
    EXPECT_EQ(create(DocumentKind::Canvas, " ", {}),
              "invalid document operation: canvas is a singleton project document and cannot use a logical key");
    EXPECT_EQ(sql("SELECT count(*) FROM documents;"), "2\n");
    EXPECT_EQ(create(DocumentKind::Canvas, "", {}), "ok");
}

TEST_F(KeyedDocuments, DeleteAtTheHeadTakesTheHistory) {
    ASSERT_TRUE(commit_document(*repo_, commit(timeline_, 0, {{"n", 1}})));
    ASSERT_TRUE(create_document_snapshot(*repo_, {"S", "u", utils::Uuid::v4(), timeline_, RevisionNumber{1}}));
    auto remove = [&](const std::string& key, std::uint64_t head) {
        auto r = delete_keyed_document(*repo_, project_a, DocumentKind::Timeline, key, RevisionNumber{head});
        return r ? "ok" : r.error().to_string();
    };
    EXPECT_EQ(remove("k", 1),
              "invalid document operation: timeline is a singleton project document and cannot use a logical key");
    EXPECT_EQ(remove("", 0), "document revision conflict: expected RevisionNumber(0), actual RevisionNumber(1)");
    EXPECT_EQ(sql("SELECT (SELECT count(*) FROM revisions) || (SELECT count(*) FROM document_snapshots);"), "21\n");
    EXPECT_EQ(remove("", 1), "ok");
    EXPECT_EQ(sql("SELECT (SELECT count(*) FROM revisions) || (SELECT count(*) FROM operations) || "
                  "(SELECT count(*) FROM document_snapshots) || (SELECT count(*) FROM document_current_states);"),
              "0000\n");
    EXPECT_FALSE(load_project_document_by_key(*repo_, project_a, DocumentKind::Timeline, "").value());
    EXPECT_EQ(remove("", 1), "invalid document operation: timeline document  is not in this project");
}

}  // namespace
}  // namespace tavik::state::local_project_repository::test_documents
