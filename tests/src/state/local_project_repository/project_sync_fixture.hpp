#pragma once
// A repository with projects, documents and sync rows written straight into
// its tables, so each sync test states the rows it starts from.

#include <gtest/gtest.h>

#include <string>

#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"

namespace tavik::state::local_project_repository::test_sync {

namespace fs = std::filesystem;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;
using types::project_model::ProjectRecord;
using types::project_model::RevisionId;
using types::project_model::RevisionNumber;

struct IntentRow {
    std::string intent_id;
    ProjectId project;
    DocumentId document;
    std::int64_t local_revision = 1;
    std::optional<std::int64_t> commit_revision;  // the local revision's own when absent
    std::string account = "acct";
    std::string origin = "https://sync.example";
    std::string payload = R"({"content_hash":"h1","expected_revision":0})";
    std::string status = "pending";
    std::optional<std::string> last_error;
    std::string created_at = "2024-01-01T00:00:00+00:00";
    std::string updated_at = "2024-01-01T00:00:00+00:00";
    std::int64_t attempts = 0;
};

struct DeletionRow {
    std::string deletion_id;
    ProjectId project;
    std::string key = "ws-gone";
    std::int64_t expected_remote = 0;
    std::string account = "acct";
    std::string origin = "https://sync.example";
    std::string status = "pending";
    std::optional<std::string> last_error;
    std::string created_at = "2024-01-01T00:00:00+00:00";
    std::string updated_at = "2024-01-01T00:00:00+00:00";
};

class SyncFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = initialize_sqlite(scratch_.path() / "data");
        ASSERT_TRUE(opened) << opened.error().to_string();
        repo_ = *opened;
        sync_ = std::make_unique<SqliteProjectSync>(repo_);
    }

    fs::path db() const { return scratch_.path() / "data" / "projects.sqlite3"; }

    ProjectId project(const std::string& id, const CatalogProjectOwnership& ownership) {
        const auto project_id = ProjectId::parse(id).value();
        const auto folder = scratch_.path() / ("folder-" + id);
        fs::create_directories(folder);
        ProjectRecord r;
        r.id = project_id;
        r.display_name = "P";
        r.created_at = json::UtcDateTime(std::chrono::seconds(1'700'000'000));
        r.modified_at = r.created_at;
        EXPECT_TRUE(repo_->register_project(r, folder));
        if (ownership != CatalogProjectOwnership::unknown()) {
            auto classified = repo_->classify_project_ownership(project_id, CatalogProjectOwnership::unknown(),
                                                                ownership);
            EXPECT_TRUE(classified) << classified.error().to_string();
        }
        return project_id;
    }

    template <class... Args>
    void exec(std::string_view statement, const Args&... args) {
        auto r = repo_->with_connection(
            [&](const sqlite::Connection& c) -> sqlite::Result<> { return c.execute(statement, args...); });
        ASSERT_TRUE(r) << r.error().to_string() << " in " << statement;
    }

    // A document with full revisions 0 to `head`, pointing at the last.
    DocumentId document(const ProjectId& project, DocumentKind kind, const std::string& key, std::int64_t head) {
        const auto id = DocumentId::random();
        exec("INSERT INTO documents(id, project_id, kind, logical_key, schema_version, head_revision_number) "
             "VALUES (?1, ?2, ?3, ?4, 1, ?5)",
             id.to_string(), project.to_string(), types::project_model::to_text(kind), key, head);
        for (std::int64_t n = 0; n <= head; ++n) {
            exec("INSERT INTO revisions(id, document_id, revision_number, snapshot_json, content_hash, request_hash, "
                 "committed_at) VALUES (?1, ?2, ?3, '{}', 'h', 'r', '2024-01-01T00:00:00+00:00')",
                 revision(id, n), id.to_string(), n);
        }
        exec("UPDATE documents SET head_revision_id = ?1 WHERE id = ?2", revision(id, head), id.to_string());
        return id;
    }

    // The revision ids `document` gives, derived from the document id.
    static std::string revision(const DocumentId& document, std::int64_t n) {
        return utils::Uuid::v5(document.uuid(), std::to_string(n)).to_string();
    }

    void intent(const IntentRow& row) {
        exec("INSERT INTO project_sync_outbox(intent_id, project_id, document_id, commit_id, local_revision_number, "
             "account_id, server_origin, payload_json, status, attempt_count, last_error, created_at, updated_at) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
             row.intent_id, row.project.to_string(), row.document.to_string(),
             revision(row.document, row.commit_revision.value_or(row.local_revision)), row.local_revision, row.account, row.origin, row.payload,
             row.status, row.attempts, row.last_error, row.created_at, row.updated_at);
    }

    void deletion(const DeletionRow& row) {
        exec("INSERT INTO project_sync_deletions(deletion_id, project_id, document_id, document_kind, logical_key, "
             "expected_remote_revision, account_id, server_origin, status, attempt_count, last_error, created_at, "
             "updated_at) VALUES (?1, ?2, ?3, 'canvas-workspace', ?4, ?5, ?6, ?7, ?8, 0, ?9, ?10, ?11)",
             row.deletion_id, row.project.to_string(), DocumentId::random().to_string(), row.key,
             row.expected_remote, row.account, row.origin, row.status, row.last_error, row.created_at,
             row.updated_at);
    }

    void head(const ProjectId& project, const DocumentId& document, std::int64_t remote, std::int64_t local,
              const std::string& origin = "https://sync.example") {
        exec("INSERT INTO project_sync_heads(project_id, document_id, remote_revision_number, local_revision_number, "
             "content_hash, server_origin, acknowledged_at) VALUES (?1, ?2, ?3, ?4, 'h0', ?5, "
             "'2024-01-01T00:00:00+00:00')",
             project.to_string(), document.to_string(), remote, local, origin);
    }

    void synced(const ProjectId& project, const std::string& account = "acct",
                const std::string& origin = "https://sync.example") {
        exec("INSERT INTO project_sync_state(project_id, mode, account_id, server_origin, updated_at) "
             "VALUES (?1, 'synced', ?2, ?3, '2024-01-01T00:00:00+00:00')",
             project.to_string(), account, origin);
    }

    std::string sql(const std::string& statement) const {
        return tavik::test::sqlite_cli(db(), statement).value_or("<failed>");
    }
    // Every row of every table, to show that a refused call wrote nothing.
    std::string dump() const { return sql(".dump"); }

    template <class T>
    static std::string outcome(const RepositoryResult<T>& r) {
        return r ? std::string("ok") : r.error().to_string();
    }

    // A document seeded through the repository, with its current state.
    DocumentId seed(const ProjectId& project, DocumentKind kind, const std::string& key, const nlohmann::json& state) {
        const auto id = DocumentId::random();
        auto made = create_keyed_document(*repo_, project, id, kind, key, 1, state,
                                          state_content_hash(state).value_or(""));
        EXPECT_TRUE(made) << made.error().to_string();
        return id;
    }

    // A commit of `state` on `base` with one user operation.
    static CommitDocumentRequest commit(const DocumentId& document, std::uint64_t base, nlohmann::json state) {
        types::project_model::OperationEnvelope op;
        op.operation_id = utils::Uuid::v4();
        op.document_id = document;
        op.base_revision = RevisionNumber{base};
        op.actor = {"user-1", types::project_model::ActorKind::User, "device-1"};
        op.payload = {{"kind", "edit"}};
        op.client_created_at = json::UtcDateTime(std::chrono::seconds(1'700'000'000));
        CommitDocumentRequest r;
        r.commit_id = RevisionId::random();
        r.document_id = document;
        r.expected_revision = RevisionNumber{base};
        r.operations.push_back(std::move(op));
        r.content_hash = state_content_hash(state).value_or("");
        r.snapshot = std::move(state);
        return r;
    }

    static std::string outcome(const RepositoryResult<CommitDocumentResult>& r) {
        if (!r) return r.error().to_string();
        return std::string(r->created ? "created " : "replayed ") + std::to_string(r->revision_number.value);
    }

    tavik::test::ScratchDir scratch_{"project_sync"};
    std::shared_ptr<SqliteProjectRepository> repo_;
    std::unique_ptr<SqliteProjectSync> sync_;
};

inline std::string uuid_text(char c) {
    std::string s(36, c);
    s[8] = s[13] = s[18] = s[23] = '-';
    s[14] = '4';
    s[19] = '8';
    return s;
}

}  // namespace tavik::state::local_project_repository::test_sync
